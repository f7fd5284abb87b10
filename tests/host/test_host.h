#pragma once
// Plays the game engine: loads the DLL, hands over real thread functions
// (with injectable failures), records every log line, drives exports once a frame.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/norvo_log.h"

struct LogLine {
    int level;
    std::string text;
    DWORD thread;
};

class TestHost {
public:
    enum class CallbackMode { ReturnTrue, ReturnFalse, Throw };

    struct ThreadFaults {
        std::atomic<int32_t> createResult{0};  // 0 = real thread; negative = refuse with that id
        std::atomic<bool> joinFails{false};
        std::atomic<bool> deleteFails{false};
        std::atomic<int> startDelayMs{0};
    };

    explicit TestHost(const std::string& dllName = "norvoUpload.dll");
    ~TestHost();

    static TestHost* Current() { return current; }

    bool Load();
    void Unload();
    HMODULE Module() const { return module; }

    void* Resolve(const char* name) const;
    template <class F>
    F Fn(const char* name) const {
        return reinterpret_cast<F>(Resolve(name));
    }

    // Thread functions.
    void InstallThreadFunctions();
    ThreadFaults faults;
    int CreatedThreads() const { return createdCount.load(); }
    int RunningThreads() const { return runningCount.load(); }
    std::vector<std::string> ThreadNames();
    int JoinCalls() const { return joinCount.load(); }
    int DeleteCalls() const { return deleteCount.load(); }

    // Log callbacks.
    void InstallLogCallback(CallbackMode mode = CallbackMode::ReturnTrue);
    void InstallEngineLogCallback(CallbackMode mode = CallbackMode::ReturnTrue);
    void RemoveLogCallbacks();
    CallbackMode logMode = CallbackMode::ReturnTrue;
    CallbackMode engineMode = CallbackMode::ReturnTrue;
    // Runs inside the log callback, after the line was recorded.
    std::function<void(int, const char*)> onLogLine;
    std::function<void(int, const char*)> onEngineLine;

    std::vector<LogLine> Lines();
    std::vector<LogLine> EngineLines();
    void ClearLines();
    bool HasLine(const std::string& needle);
    size_t CountLines(const std::string& needle);

    // Calls frame() about every 16 ms until it returns true or maxFrames pass.
    bool RunFrames(const std::function<bool()>& frame, int maxFrames);

private:
    static int32_t CreateThunk(const char* name, UnityThreadEntry entry, void* arg);
    static bool JoinThunk(int32_t id);
    static bool DeleteThunk(int32_t id);
    static bool LogThunk(int32_t level, const char* line);
    static bool EngineLogThunk(int32_t level, const char* line);

    struct HostThread {
        int32_t id;
        std::string name;
        std::thread thread;
        bool joined = false;
    };

    static TestHost* current;
    std::string dllName;
    HMODULE module = nullptr;

    std::mutex threadLock;
    std::vector<HostThread*> threads;
    std::vector<std::string> threadNames;
    int32_t nextThreadId = 0;
    std::atomic<int> createdCount{0};
    std::atomic<int> runningCount{0};
    std::atomic<int> joinCount{0};
    std::atomic<int> deleteCount{0};

    std::mutex lineLock;
    std::vector<LogLine> lines;
    std::vector<LogLine> engineLines;
};

// Captures what the process writes to stderr (the CRT is shared with the DLL).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Stop();

private:
    int savedFd = -1;
    std::string path;
    bool active = false;
};
