#pragma once
// Readers of numbers, booleans and versions from text. Their acceptance rules
// decide which configuration values, API arguments and peer fields are taken,
// so callers rely on them exactly. Any thread may call them.

#include <cstdint>
#include <string>

namespace zuza {

// strtoll in base 0 ("0x" hex, leading "0" octal; blanks and a sign first).
// 0: the whole text is a number, stored in *out; 1: not a number or trailing
// text; 2: out of range. Nothing is stored unless the result is 0. The empty
// text is 0 with the value 0.
int StrToInt64(const char* text, int64_t* out);
// The same with strtoull: a minus sign negates modulo 2^64.
int StrToUInt64(const char* text, uint64_t* out);
// StrToInt64 narrowed to 32 bits: the value is clamped to INT32_MIN ..
// 0xFFFFFFFF and its low 32 bits are kept, so any 32-bit pattern reads the
// same written signed or unsigned (0xFFFFFFFF and 4294967295 read as -1,
// 0x80000000 as INT32_MIN), larger values give all bits set and values below
// INT32_MIN give INT32_MIN. False, with *out untouched, when StrToInt64 fails.
bool StrToInt32(const char* text, int32_t* out);
// The same bits read unsigned: "-1" is 4294967295, "-2147483649" 0x80000000.
bool StrToUInt32(const char* text, uint32_t* out);
// Base 10 with no checks: trailing text ignored, 0 when there is no number.
int64_t StrToInt64Base10(const char* text);

// 1 for true, 0 for false, -1 for neither: "true"/"false" in any case, or
// digits where "0"s may precede a single "1" (blanks, tabs, LFs skipped).
int ParseBoolText(const std::string& text);

inline constexpr uint32_t kInvalidPackedVersion = 0xFFFFFFFF;
// "a.b.c" (or with ",") as (a mod 256) << 24 | (b mod 65536) << 16 | c; up to
// five parts of which the last two are ignored, an empty part counting 0.
// kInvalidPackedVersion (-1) for anything else or a text over 20 bytes.
uint32_t ParseVersionPacked(const std::string& text);

// "a:b" as a * 60 + b (b below 60), ":b" as b, "a" as a; decimal digits only.
// -1 for anything else.
int64_t ParseColonPair(const char* text);

}  // namespace zuza
