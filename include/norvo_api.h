#pragma once
// Linkage of every exported function: undecorated C names, exported from the DLL.
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
// The headers' bool, for a C host or a binding generator.
#include <stdbool.h>
#endif

// A boolean argument from the host: one byte, zero false, any other value true.
// Taken as a byte, so that a value other than 0 or 1 is well defined.
typedef uint8_t NorvoBool;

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
