#pragma once
// Linkage of every exported function: undecorated C names, exported from the DLL.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NORVO_EXTERN_C extern "C"
#else
#define NORVO_EXTERN_C
#endif

#if defined(_WIN32)
#define NORVO_API NORVO_EXTERN_C __declspec(dllexport)
#else
#define NORVO_API NORVO_EXTERN_C __attribute__((visibility("default")))
#endif
