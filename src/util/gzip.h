#pragma once
// Decoding of gzip content (RFC 1952) held in memory, for HTTP bodies sent with
// gzip content encoding. Only the first member is decoded; the stated size is
// always the ISIZE in the last four bytes of the data, and the trailer CRC is
// not checked. Pure functions: any thread may call them.

#include <cstddef>
#include <cstdint>

// The largest stated size GzipDecompress accepts (5 MiB).
constexpr uint32_t kGzipMaxDecodedSize = 0x500000;

// calloc'd buffer of the stated size plus one byte, holding the decoded bytes
// followed by zeros, so a decoded text is a C string; the caller frees it.
// *decoded_length gets the number of bytes the stream produced (0 on failure).
// Null when the header walk fails, the stated size is above
// kGzipMaxDecodedSize, or the deflate stream is damaged, produces more than
// the stated size or does not end within the body.
char* GzipDecompress(const void* data, size_t length, size_t* decoded_length);

// The start of the deflate body, its length (up to the 8-byte trailer) and the
// stated size; null when the header walk fails (outputs then untouched).
const uint8_t* GzipLocateBody(const void* data, size_t length, size_t* body_length, uint32_t* stated_size);
