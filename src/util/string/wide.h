#pragma once
// Conversions between the native multibyte form and wide (32-bit wchar_t)
// strings with the C library, in the calling thread's current locale. Results
// are malloc'd and belong to the caller. Any thread may call them.

// Null stays null; a text the locale cannot convert gives an empty string.
// Null also when memory runs out.
wchar_t* NativeToWide(const char* text);
// Characters the locale cannot represent go through NarrowCharFallback; null
// when even that cannot be converted or memory runs out.
char* WideToNative(const wchar_t* text);
// The character itself below 127, 'u' for U+00B5 (micro sign), else '?'.
wchar_t NarrowCharFallback(wchar_t c);
