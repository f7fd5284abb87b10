// The executable hash's state machine on real files: chunking, digests,
// failure texts, and the steps that never block.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "upload/main_module_hash.h"
#include "upload/upload_state.h"
#include "log_capture.h"

namespace NorvoUpload {
// Reaches the step that takes a finished read's bytes.
struct MainModuleHashProbe {
    static bool TakeChunk(WindowsMainModuleHashAsync& h, uint32_t n) { return h.TakeChunk(n); }
    // Reads from another handle from now on (the hash closes it at its end).
    static void ReplaceFile(WindowsMainModuleHashAsync& h, HANDLE other) {
        CloseHandleIfSet(h.file);
        h.file = other;
    }
};
}  // namespace NorvoUpload

using NorvoUpload::WindowsMainModuleHashAsync;

namespace {

std::wstring TempFile(const wchar_t* tag) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"norvo_hash_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L".bin";
}

void WritePattern(const std::wstring& path, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), static_cast<DWORD>(size), &written, nullptr));
    ASSERT_EQ(written, size);
    CloseHandle(f);
}

// Runs Update until finished; returns the number of calls.
int RunToEnd(WindowsMainModuleHashAsync& h, size_t* largestBuffer = nullptr) {
    int calls = 0;
    while (!h.finished && calls < 1000000) {
        h.Update();
        ++calls;
        if (largestBuffer && h.BufferSize() > *largestBuffer) *largestBuffer = h.BufferSize();
    }
    return calls;
}

struct SizeCase {
    size_t size;
    uint32_t chunks;
    const char* md5;  // of the pattern bytes, computed with Python's hashlib
};

class MainModuleHashSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MainModuleHashSizes, HashesTheWholeFileInChunksOfAtMostFourMebibytes) {
    const SizeCase c = GetParam();
    const std::wstring path = TempFile((L"s" + std::to_wstring(c.size)).c_str());
    WritePattern(path, c.size);
    size_t largest = 0;
    {
        WindowsMainModuleHashAsync h(path);
        EXPECT_FALSE(h.finished);
        const int calls = RunToEnd(h, &largest);
        EXPECT_EQ(h.result, c.md5);
        EXPECT_EQ(h.ChunksRead(), c.chunks);
        EXPECT_EQ(h.BytesRead(), c.size);
        // Open, then at least a read and a completion per chunk, one step a call.
        EXPECT_GE(calls, 1 + 2 * static_cast<int>(c.chunks));
        EXPECT_EQ(largest, c.size < WindowsMainModuleHashAsync::kMaxChunk ? c.size : WindowsMainModuleHashAsync::kMaxChunk);
        // Finished: the buffer is gone and the file is closed (it can be deleted).
        EXPECT_EQ(h.BufferSize(), 0u);
        EXPECT_TRUE(DeleteFileW(path.c_str()));
        // Later calls change nothing.
        h.Update();
        EXPECT_EQ(h.result, c.md5);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MainModuleHashSizes,
                         ::testing::Values(SizeCase{3, 1, "3b704fb2660febf62921a0caaa8de56b"},
                                           SizeCase{4u << 20, 1, "6256342ab4333765adf64edae8322a33"},
                                           SizeCase{(4u << 20) + 1, 2, "9ed9790f341fbe2bc3554c6f7b598cdb"},
                                           SizeCase{10u << 20, 3, "0e909200ed92c4b1c7f74cf0b7436e90"},
                                           SizeCase{0, 0, "d41d8cd98f00b204e9800998ecf8427e"}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return "Bytes" + std::to_string(info.param.size);
                         });

TEST(MainModuleHash, FileThatCannotBeOpenedGivesTheDecimalErrorCode) {
    LogCapture log(LogDebug);
    {
        WindowsMainModuleHashAsync missing(TempFile(L"missing"));
        missing.Update();
        EXPECT_TRUE(missing.finished);
        EXPECT_EQ(missing.result, "ERROR:CreateFileW:2");
        EXPECT_TRUE(log.Has("WARNING: Update: CreateFileW() failed. (code: 0x00000002)\n"));
    }
    const std::wstring path = TempFile(L"locked");
    WritePattern(path, 16);
    HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    WindowsMainModuleHashAsync locked(path);
    locked.Update();
    EXPECT_EQ(locked.result, "ERROR:CreateFileW:32");
    CloseHandle(exclusive);
    DeleteFileW(path.c_str());
}

TEST(MainModuleHash, ReadWithoutBytesBeforeTheEndEndsTheWork) {
    const std::wstring path = TempFile(L"short");
    WritePattern(path, 64);
    LogCapture log(LogDebug);
    WindowsMainModuleHashAsync h(path);
    h.Update();  // open
    ASSERT_EQ(h.CurrentStep(), WindowsMainModuleHashAsync::Read);
    EXPECT_FALSE(NorvoUpload::MainModuleHashProbe::TakeChunk(h, 0));
    EXPECT_TRUE(h.finished);
    EXPECT_EQ(h.result, "ERROR:ReadFile:38");
    EXPECT_EQ(h.BytesRead(), 0u);
    h.Update();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// A read that never completes by itself: the hash reads from a pipe whose
// writer has sent nothing yet. The test keeps a second handle to the same
// pipe end, so closing the hash's handle does not end the read: only a
// cancellation does. Were the read still pending once the hash is gone, the
// bytes written afterwards would land in its freed buffer and be missing
// from the pipe.
TEST(MainModuleHash, DestroyedWhileAReadIsPendingCancelsTheReadFirst) {
    const std::wstring path = TempFile(L"pending");
    WritePattern(path, 64);
    const std::wstring pipeName = L"\\\\.\\pipe\\norvo_hash_pending_" + std::to_wstring(GetCurrentProcessId());
    HANDLE writer = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    HANDLE reader = CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE watch = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), reader, GetCurrentProcess(), &watch, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    {
        WindowsMainModuleHashAsync h(path);
        h.Update();  // open
        ASSERT_EQ(h.CurrentStep(), WindowsMainModuleHashAsync::Read);
        NorvoUpload::MainModuleHashProbe::ReplaceFile(h, reader);
        h.Update();  // the read starts and waits for the writer
        h.Update();
        ASSERT_EQ(h.CurrentStep(), WindowsMainModuleHashAsync::Wait);
        EXPECT_FALSE(h.finished);
    }
    const char bytes[64] = "written after the hash was destroyed";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, bytes, sizeof bytes, &written, nullptr));
    Sleep(100);
    DWORD available = 0;
    ASSERT_TRUE(PeekNamedPipe(watch, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, sizeof bytes) << "a read of the destroyed hash took the bytes";
    CloseHandle(watch);
    CloseHandle(writer);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// The module's name and the fixed texts live in blocks of a set size: the
// build must refuse longer ones.
TEST(MainModuleHash, ConfiguredTextsHaveTheLengthsOfTheirBlocks) {
    EXPECT_EQ(NorvoConfig::kMax_hashed_module_name, 16u);
    EXPECT_EQ(NorvoConfig::kMax_editor_app_hash, 6u);
    EXPECT_EQ(NorvoConfig::kMax_no_module_app_hash, 4u);
    EXPECT_EQ(NorvoConfig::kMax_cloud_app_hash, 5u);
}

TEST(MainModuleHash, EditorAndMissingModuleGiveTheConfiguredTexts) {
    LogCapture log(LogDebug);
    NorvoUpload::InGameEngineEditor = true;
    {
        WindowsMainModuleHashAsync h;
        h.Update();
        EXPECT_TRUE(h.finished);
        EXPECT_EQ(h.result, NorvoConfig::Get(NorvoConfig::Id::editor_app_hash));
    }
    NorvoUpload::InGameEngineEditor = false;
    ASSERT_EQ(GetModuleHandleA(NorvoConfig::Get(NorvoConfig::Id::hashed_module_name).c_str()), nullptr);
    log.Clear();
    WindowsMainModuleHashAsync h;
    h.Update();
    EXPECT_TRUE(h.finished);
    EXPECT_EQ(h.result, NorvoConfig::Get(NorvoConfig::Id::no_module_app_hash));
    EXPECT_EQ(log.Taken().size(), 0u) << log.All();
}

}  // namespace
