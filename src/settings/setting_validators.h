#pragma once

#include <cstdint>

namespace zuza {

// The number checks of the settings descriptor tables. Each reads the whole
// text as a number with base detection ("0x" hexadecimal, a leading "0"
// octal; StrToInt64) and returns 0 when it is in range, 1 when it is not a
// number (trailing characters included), 2 when it is out of range. A null
// text counts as empty. Pure functions; any thread may call them.

// 0, or 1025 to 65535.
int ValidatePortSetting(const char* text);
// The same range for a number: a listening port, or 0 for one of the
// program's choice.
bool IsValidListeningPort(int64_t port);
// 0 and above.
int ValidateNonNegative(const char* text);
// 1 and above.
int ValidatePositive(const char* text);
// 0 to 255.
int ValidateByteValue(const char* text);
// -2147483648 to 2147483647.
int ValidateInt32Range(const char* text);
// 100 to 19999 (milliseconds).
int ValidateUpdateRate(const char* text);
// 1 to 1000 (days of a share link's life).
int ValidateShareFileTtl(const char* text);
// 0 or 1.
int ValidateZeroOrOne(const char* text);
// 0 to 4 (none, SOCKS4, SOCKS5, HTTP CONNECT, HTTP).
int ValidateProxyType(const char* text);

}  // namespace zuza
