#pragma once
// The MD5 of the file of the configured module of the game's process, for
// the "login" message's "app_hash". A state machine that never blocks: each
// Update does one small step (open, start a read, poll it, take its bytes),
// so the send thread can interleave it with its other waits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace NorvoCore {
namespace System {
class WindowsBCryptHash;
}
}  // namespace NorvoCore

namespace NorvoUpload {

class WindowsMainModuleHashAsync {
public:
    static constexpr uint32_t kMaxChunk = 4u * 1024u * 1024u;

    enum Step : uint32_t { Open = 0, Read = 1, Wait = 2, Complete = 3 };

    WindowsMainModuleHashAsync();
    // Hashes the given file instead of looking the module up (the editor and
    // module checks are skipped; everything from opening the file on is the same).
    explicit WindowsMainModuleHashAsync(std::wstring filePath);
    ~WindowsMainModuleHashAsync();
    WindowsMainModuleHashAsync(const WindowsMainModuleHashAsync&) = delete;
    WindowsMainModuleHashAsync& operator=(const WindowsMainModuleHashAsync&) = delete;

    void Update();

    bool finished = false;
    std::string result;

    // Read-only views for callers that report progress.
    uint32_t CurrentStep() const { return step; }
    uint64_t FileSize() const { return fileSize; }
    uint64_t BytesRead() const { return bytesRead; }
    size_t BufferSize() const { return buffer.size(); }
    uint32_t ChunksRead() const { return chunks; }

private:
    friend struct MainModuleHashProbe;

    void Construct();
    void StepOpen();
    void StepRead();
    void StepWait();
    void StepComplete();
    // Takes the bytes of a finished read; false when the work ended.
    bool TakeChunk(uint32_t transferred);
    // Stores the final result (a digest or a failure text) and ends the work.
    void EndWith(const std::string& text);
    void ReleaseIo();

    std::unique_ptr<NorvoCore::System::WindowsBCryptHash> hash;
    uint32_t step = Open;
    void* file = nullptr;
    uint64_t fileSize = 0;
    uint64_t bytesRead = 0;
    std::vector<uint8_t> buffer;
    void* event = nullptr;
    // OVERLAPPED, kept opaque so that this header needs no windows.h.
    std::unique_ptr<uint8_t[]> overlapped;
    std::wstring givenPath;
    bool useGivenPath = false;
    uint32_t chunks = 0;
    // A read was handed to the system and its result not yet taken.
    bool readPending = false;
};

// Closes a handle when it is set and clears it.
void CloseHandleIfSet(void*& handle);

}  // namespace NorvoUpload
