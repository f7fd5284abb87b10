#include "tests/host/test_host.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

TestHost* TestHost::current = nullptr;

TestHost::TestHost(const std::string& name) : dllName(name) { current = this; }

TestHost::~TestHost() {
    Unload();
    std::lock_guard<std::mutex> guard(threadLock);
    for (HostThread* t : threads) {
        if (t->thread.joinable()) t->thread.join();
        delete t;
    }
    threads.clear();
    if (current == this) current = nullptr;
}

bool TestHost::Load() {
    if (module) return true;
    module = LoadLibraryA(dllName.c_str());
    return module != nullptr;
}

void TestHost::Unload() {
    if (!module) return;
    FreeLibrary(module);
    module = nullptr;
}

void* TestHost::Resolve(const char* name) const {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void TestHost::InstallThreadFunctions() {
    auto set = Fn<void (*)(UnityThreadCreateFunc, UnityThreadJoinFunc, UnityThreadDeleteFunc)>(
        "Norvo_SetUnityThreadFunctions");
    if (!set) throw std::runtime_error("Norvo_SetUnityThreadFunctions missing");
    set(&CreateThunk, &JoinThunk, &DeleteThunk);
}

int32_t TestHost::CreateThunk(const char* name, UnityThreadEntry entry, void* arg) {
    TestHost* self = current;
    const int32_t forced = self->faults.createResult.load();
    if (forced < 0) return forced;
    std::lock_guard<std::mutex> guard(self->threadLock);
    auto* t = new HostThread;
    t->id = self->nextThreadId++;
    t->name = name ? name : "";
    self->threadNames.push_back(t->name);
    const int delay = self->faults.startDelayMs.load();
    self->runningCount++;
    t->thread = std::thread([self, entry, arg, delay] {
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        entry(arg);
        self->runningCount--;
    });
    self->threads.push_back(t);
    self->createdCount++;
    return t->id;
}

bool TestHost::JoinThunk(int32_t id) {
    TestHost* self = current;
    self->joinCount++;
    if (self->faults.joinFails.load()) return false;
    std::thread toJoin;
    {
        std::lock_guard<std::mutex> guard(self->threadLock);
        for (HostThread* t : self->threads) {
            if (t->id == id && !t->joined) {
                t->joined = true;
                toJoin = std::move(t->thread);
            }
        }
    }
    if (!toJoin.joinable()) return false;
    toJoin.join();
    return true;
}

bool TestHost::DeleteThunk(int32_t id) {
    TestHost* self = current;
    self->deleteCount++;
    if (self->faults.deleteFails.load()) return false;
    std::lock_guard<std::mutex> guard(self->threadLock);
    for (auto it = self->threads.begin(); it != self->threads.end(); ++it) {
        if ((*it)->id == id) {
            if ((*it)->thread.joinable()) return false;  // never release a running thread
            delete *it;
            self->threads.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> TestHost::ThreadNames() {
    std::lock_guard<std::mutex> guard(threadLock);
    return threadNames;
}

bool TestHost::LogThunk(int32_t level, const char* line) {
    TestHost* self = current;
    {
        std::lock_guard<std::mutex> guard(self->lineLock);
        self->lines.push_back({level, line ? line : "", GetCurrentThreadId()});
    }
    if (self->onLogLine) self->onLogLine(level, line);
    if (self->logMode == CallbackMode::Throw) throw std::runtime_error("host log callback throws");
    return self->logMode == CallbackMode::ReturnTrue;
}

bool TestHost::EngineLogThunk(int32_t level, const char* line) {
    TestHost* self = current;
    {
        std::lock_guard<std::mutex> guard(self->lineLock);
        self->engineLines.push_back({level, line ? line : "", GetCurrentThreadId()});
    }
    if (self->onEngineLine) self->onEngineLine(level, line);
    if (self->engineMode == CallbackMode::Throw) throw std::runtime_error("engine log callback throws");
    return self->engineMode == CallbackMode::ReturnTrue;
}

void TestHost::InstallLogCallback(CallbackMode mode) {
    logMode = mode;
    Fn<void (*)(LogCallback)>("Norvo_SetLogCallback")(&LogThunk);
}

void TestHost::InstallEngineLogCallback(CallbackMode mode) {
    engineMode = mode;
    Fn<void (*)(EngineLogCallback)>("Norvo_SetEngineLogCallback")(&EngineLogThunk);
}

void TestHost::RemoveLogCallbacks() {
    if (!module) return;
    Fn<void (*)(LogCallback)>("Norvo_SetLogCallback")(nullptr);
    Fn<void (*)(EngineLogCallback)>("Norvo_SetEngineLogCallback")(nullptr);
}

std::vector<LogLine> TestHost::Lines() {
    std::lock_guard<std::mutex> guard(lineLock);
    return lines;
}

std::vector<LogLine> TestHost::EngineLines() {
    std::lock_guard<std::mutex> guard(lineLock);
    return engineLines;
}

void TestHost::ClearLines() {
    std::lock_guard<std::mutex> guard(lineLock);
    lines.clear();
    engineLines.clear();
}

bool TestHost::HasLine(const std::string& needle) { return CountLines(needle) > 0; }

size_t TestHost::CountLines(const std::string& needle) {
    std::lock_guard<std::mutex> guard(lineLock);
    size_t n = 0;
    for (const LogLine& l : lines)
        if (l.text.find(needle) != std::string::npos) ++n;
    return n;
}

bool TestHost::RunFrames(const std::function<bool()>& frame, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        if (frame()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
}

StderrCapture::StderrCapture() {
    char dir[MAX_PATH];
    char file[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "nrv", 0, file);
    path = file;
    std::fflush(stderr);
    savedFd = _dup(2);
    int fd = _open(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    _dup2(fd, 2);
    _close(fd);
    active = true;
}

std::string StderrCapture::Stop() {
    if (active) {
        std::fflush(stderr);
        _dup2(savedFd, 2);
        _close(savedFd);
        active = false;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

StderrCapture::~StderrCapture() {
    Stop();
    DeleteFileA(path.c_str());
}
