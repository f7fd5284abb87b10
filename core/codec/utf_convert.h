#pragma once
// UTF-8 <-> UTF-16 conversions for the Windows calls that take wide texts.
// The result points into the calling thread's own buffer: it stays valid until
// the same thread calls the same conversion again, so copy it at once.
// Null gives null (also when the platform refuses the text); the empty text
// gives a constant empty text. Ill-formed input is converted with the
// platform's replacement character, not refused.

#include <cstddef>

namespace NorvoUtil {
const wchar_t* convertUtf8ToWide(const char* text);
const char* convertWideToUtf8(const wchar_t* text);

// Frees the calling thread's conversion buffers; for a thread about to end.
void DropThreadConvertBuffers();
// How many threads have conversion buffers of either direction at the moment.
size_t ThreadConvertBufferCount();
}  // namespace NorvoUtil
