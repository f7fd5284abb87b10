/*
 * Collects log lines through a callback that is registered for the lifetime of one object and lets
 * a test query them. Instances share one static line list and mutex, since the callback is a plain
 * function without a context argument. Captures therefore must not overlap: a second one clears
 * the first one's lines, and its destructor unregisters the callback for both.
 */
#pragma once
// Records the library's log lines in unit tests (all levels by default).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

class LogCapture {
public:
    explicit LogCapture(int threshold = LogDebug) : savedThreshold(NorvoLog::GetThreshold()) {
        {
            std::lock_guard<std::mutex> guard(Lock());
            Lines().clear();
        }
        NorvoLog::SetThreshold(threshold);
        NorvoLog::SetLogCallback(&Record);
    }
    ~LogCapture() {
        NorvoLog::SetLogCallback(nullptr);
        NorvoLog::SetThreshold(savedThreshold);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
    }
    // Counts lines that contain the text, not occurrences: two hits within one line count once.
    size_t Count(const std::string& needle) {
        std::lock_guard<std::mutex> guard(Lock());
        return std::count_if(Lines().begin(), Lines().end(),
                             [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }
    bool Has(const std::string& needle) { return Count(needle) > 0; }
    // An exact, whole line.
    bool HasLine(const std::string& line) {
        std::lock_guard<std::mutex> guard(Lock());
        return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
    }
    std::string All() {
        std::string all;
        for (const std::string& l : Taken()) all += l;
        return all;
    }

private:
    // Runs on whichever thread logs, hence the lock. A null line is kept as an empty one.
    static bool Record(int32_t, const char* line) {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().push_back(line ? line : "");
        return true;
    }
    // Not recursive: code that holds it must not call Taken, Count or the other methods that lock.
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    int savedThreshold;
};
