#pragma once
// The points where text crosses between the native multibyte form and UTF-8.
// On Linux the native form is UTF-8, so these are copies; they exist so that
// callers name the crossing they make. DecodeEncodedString is the decode point
// every string getter of the value tree goes through. Any thread may call them.
//
// Null input where a text is required is reported with LogAssertFailed; the
// call still returns its (empty) result.

#include <string>
#include <string_view>

namespace zuza {

// The bytes up to their first NUL. Encodings 0 and 1 are both a plain copy;
// another one is reported and copied all the same.
std::string DecodeEncodedString(int encoding, std::string_view bytes);

// Copy of a native text ("" for null, reported); *flag_out is set to 0.
std::string DecodeToStringFromC(const char* text, int* flag_out = nullptr);

// Copy as UTF-8 ("" for null). *invalid_out is -1 when the text is not valid
// UTF-8 (IsValidUtf8) and 0 otherwise; with it the text must not be null.
std::string ToUtf8StringFromC(const char* text, int* invalid_out = nullptr);
// The text itself: it is UTF-8 already.
const char* AsUtf8(const char* text);

}  // namespace zuza
