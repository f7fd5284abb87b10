#pragma once
// Collects the log lines of one test (all levels) for the codec and platform tests.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

class LogCapture {
public:
    LogCapture() {
        Lines().clear();
        NorvoLog::SetThreshold(0);
        NorvoLog::SetLogCallback(&LogCapture::Take);
    }
    ~LogCapture() {
        NorvoLog::SetLogCallback(nullptr);
        NorvoLog::SetThreshold(2);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> g(Mutex());
        return Lines();
    }
    bool Has(const std::string& line) {
        for (const auto& l : Taken())
            if (l == line) return true;
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(Mutex());
        Lines().clear();
    }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static bool Take(int32_t, const char* line) {
        std::lock_guard<std::mutex> g(Mutex());
        Lines().push_back(line);
        return true;
    }
};
