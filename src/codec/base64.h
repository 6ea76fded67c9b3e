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
// Decoders answer nothing (std::nullopt) or false for text they refuse, and
// log nothing (codec/benc_entity.h). Pure functions: any thread may call them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"

namespace zuza {

// With line_breaks, "\r\n" ends every line of 60 characters and the last line.
std::string Base64Encode(std::span<const uint8_t> bytes, bool line_breaks = false, bool url_safe = false);

// The bytes; nothing on any error and for a text that is empty once trailing
// "=" are dropped.
std::optional<ByteVector> Base64Decode(std::string_view text);
// The bytes a decoder needs for the text: three quarters of it, trailing "="
// not counted (blanks inside make the result shorter).
size_t Base64DecodedLength(std::string_view text);
// The count of bytes written. The buffer must hold Base64DecodedLength bytes
// even when blanks make the result shorter.
std::optional<size_t> Base64DecodeToBuffer(std::span<uint8_t> buffer, std::string_view text);
// The count of bytes appended; on failure the bytes decoded before it stay
// appended.
std::optional<size_t> Base64DecodeAppend(std::string_view text, ByteVector* out);

std::string Base32Encode(std::span<const uint8_t> bytes);
// Leftover bits (fewer than 8) are dropped; nothing on an invalid character.
std::optional<ByteVector> Base32Decode(std::string_view text);
// For hashes of a known size: the text's length must be a multiple of 8 and
// below 250,000, and out at least five eighths of it, which is exactly what is
// written. "=" or a NUL ends the symbols; the rest count as zero. Only letters
// (either case) and "2" to "7" are accepted; out is untouched on false.
bool Base32DecodeStrict(std::span<uint8_t> out, std::string_view text);

}  // namespace zuza
