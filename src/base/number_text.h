#pragma once
// Converters between text and numbers with the program's own acceptance rules:
// hexadecimal text to bytes, boolean and floating-point text, and the compact
// power-of-ten form of counts. Any thread may call these.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zuza {

class ByteVector;

// Writes length / 2 bytes (high nibble first) into out. True when the length
// is even, every pair was accepted and the text ends (a NUL) exactly at that
// length. Strict: a character that is not a hexadecimal digit gives false;
// lax: it counts as 0. A NUL before the length always stops with false.
bool HexDecode(uint8_t* out, const char* text, size_t length, bool strict);
// Appends one byte per pair of characters, each pair read by strtoul in base 16
// (its leading hexadecimal digits; 0 without any). An odd length is reported
// and the last character forms a byte of its own. Returns length / 2.
size_t HexDecodeAppend(const std::string& hex, ByteVector* out);
// Two lower-case hexadecimal digits per byte, high nibble first (ByteVector
// prints upper case).
std::string HexEncodeLower(std::span<const uint8_t> bytes);
// The same in upper case.
std::string HexEncodeUpper(std::span<const uint8_t> bytes);

// "true" in any case, or a decimal number (strtol) that is not 0.
bool StringToBool(const std::string& text);
// strtod: leading blanks skipped, text after the number ignored; ok set. When
// no number can be read or it is out of range: 0 with ok cleared.
double StringToDouble(const std::string& text, bool* ok = nullptr);

// Two significant digits and a power of ten: 0 is "0", 1 to 1,023 "1E3",
// 1,500 "15E2", 65,536 "65E3", 1,000,000 "1E6".
std::string FormatCompactNumber(uint64_t count);

}  // namespace zuza
