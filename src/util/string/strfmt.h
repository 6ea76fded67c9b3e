#pragma once
// The format engine: printf-style formatting with the program's own
// conversions (%A %a socket address, %I IPv4, %V IPv6, %H %h hash, %O printable
// object, %U %e percent-encoding, %Y bit rate, %Z size, %t %z 64-bit numbers).
// Output that does not fit is cut silently at the sink's limit. No shared state.

#include <cstdarg>
#include <cstddef>
#include <string>

// New string (1 MiB cap); empty when memory runs out.
std::string FormatString(const char* format, ...);
std::string VFormatString(const char* format, va_list args);
// Bytes stored (at most size - 1); the buffer always ends with a NUL.
size_t FormatToBuffer(char* buffer, size_t size, const char* format, ...);
size_t VFormatToBuffer(char* buffer, size_t size, const char* format, va_list args);
// malloc'd text (1 MiB cap) that the caller frees.
char* FormatAlloc(const char* format, ...);
char* VFormatAlloc(const char* format, va_list args);
char* VFormatAllocLen(const char* format, size_t* len_out, va_list args);
char* FormatAllocLen(size_t* len_out, const char* format, ...);
// The caller's buffer when the text fitted, else a malloc'd text the caller frees.
char* VFormatToBufferOrAlloc(char* buffer, size_t size, const char* format, size_t* len_out,
                             va_list args);
void PrintFormatted(const char* format, ...);
// Valid until the same thread calls FormatTemp again.
const char* FormatTemp(const char* format, ...);
