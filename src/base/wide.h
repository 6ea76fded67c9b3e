#pragma once
// Conversions between the native multibyte form and wide (32-bit wchar_t)
// strings with the C library, in the calling thread's current locale. Both
// read the text up to its first NUL. Any thread may call them.

#include <optional>
#include <string>

namespace zuza {

// Nothing when the locale cannot convert the text.
std::optional<std::wstring> NativeToWide(const std::string& text);
// Characters the locale cannot represent go through NarrowCharFallback, so
// every text converts.
std::string WideToNative(const std::wstring& text);
// The character itself below 127, 'u' for U+00B5 (micro sign), else '?'.
wchar_t NarrowCharFallback(wchar_t c);

}  // namespace zuza
