// An empty library built with the library's own runtime flags: what one load
// and unload of it leaves in a process is the C++ runtime's share, beside
// which the reload figures of the real library are read.
#include <stdexcept>

extern "C" __declspec(dllexport) int Empty_ThrowAndCatch() {
    try {
        throw std::runtime_error("empty");
    } catch (const std::exception&) {
        return 1;
    }
}
