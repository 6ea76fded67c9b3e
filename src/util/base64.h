#pragma once
// Base64 (RFC 4648, standard or URL-safe alphabet, "=" padding) and Base32
// (RFC 4648 alphabet, no padding) for binary values that travel in text.
//
// The encoders follow the RFC exactly. The decoders are deliberately lenient,
// because they decide which typed keys and peer fields are accepted:
// - every Base64 decoder reads both alphabets at once, skips tab, line feed,
//   vertical tab, carriage return and blank, and stops at the first "=";
// - Base32Decode reads letters in either case, "0" as O, "1" as L, "8" as B,
//   and skips tab, line feed, carriage return, blank and "-".
// Decoders never throw; they return an empty vector, -1 or false. Pure
// functions: any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>

class ByteVector;

// malloc'd NUL-terminated text the caller frees; *length_out (when given)
// receives its length without the NUL. Null for null data. With line_breaks,
// "\r\n" ends every line of 60 characters and the last line.
char* Base64Encode(const void* data, size_t length, size_t* length_out, bool line_breaks, bool url_safe);
// Standard alphabet, one line.
std::string Base64EncodeBytes(const ByteVector& bytes);

// Empty on any error.
ByteVector Base64Decode(const std::string& text);
// Bytes written, or -1. The buffer must hold three quarters of the text
// (trailing "=" not counted) even when blanks make the result shorter.
int Base64DecodeToBuffer(void* buffer, size_t buffer_size, const char* text, size_t text_length);
// Bytes appended, or -1; on failure the bytes decoded before it stay appended.
ptrdiff_t Base64DecodeAppend(const std::string& text, ByteVector* out);

std::string Base32Encode(const ByteVector& bytes);
// Leftover bits (fewer than 8) are dropped; empty on an invalid character.
ByteVector Base32Decode(const std::string& text);
// For hashes of a known size: text_length must be a multiple of 8 and below
// 250,000, and out_size at least text_length * 5 / 8, which is exactly what is
// written. "=" or a NUL ends the symbols; the rest count as zero. Only letters
// (either case) and "2" to "7" are accepted; out is untouched on false.
bool Base32DecodeStrict(uint8_t* out, size_t out_size, const char* text, size_t text_length);
