// An empty library built with the library's own runtime flags, which throws,
// catches and touches a thread-local value as the library does, and hands
// back the C++ runtime's exception pool at unload as the library does: what
// one load and unload of it leaves in a process is the runtime's share,
// beside which the reload figures of the real library are read.
#include <stdexcept>

namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx

namespace {
thread_local bool touched = false;

struct RuntimeRelease {
    ~RuntimeRelease() { __gnu_cxx::__freeres(); }
};
__attribute__((init_priority(101))) RuntimeRelease runtimeRelease;
}  // namespace

extern "C" __declspec(dllexport) int Empty_ThrowAndCatch() {
    touched = true;
    try {
        throw std::runtime_error("empty");
    } catch (const std::exception&) {
        return touched ? 1 : 0;
    }
}
