#pragma once
// The points where text crosses between the native multibyte form and UTF-8.
// On Linux the native form is UTF-8, so these are copies; they exist so that
// callers name the crossing they make. DecodeEncodedString is the decode point
// every string getter of the value tree goes through. Any thread may call them.
//
// Null input where a text is required is reported with LogAssertFailed; the
// call still returns its (empty) result. Copies are malloc'd and belong to the
// caller.

#include <cstddef>
#include <string>

// Copy of length bytes (-1: up to the NUL) plus a NUL; null for a null text.
// *length_out gets the copy's length up to its first NUL. Encodings 0 and 1
// are both a plain copy; another one is reported and copied all the same.
char* DecodeEncodedString(int encoding, const char* text, ptrdiff_t length, size_t* length_out);

// Copies of a native text; *flag_out is set to 0.
std::string DecodeToString(const char* const* text, int* flag_out = nullptr);
std::string DecodeToStringFromC(const char* text, int* flag_out = nullptr);
char* DecodeToCString(const char* text, int* flag_out = nullptr);

// Copies as UTF-8 ("" for null). *invalid_out is -1 when the text is not valid
// UTF-8 (IsValidUtf8) and 0 otherwise; with it the text must not be null.
std::string ToUtf8String(const char* const* text, int* invalid_out = nullptr);
std::string ToUtf8StringFromC(const char* text, int* invalid_out = nullptr);

// Copy of length bytes (-1: up to the NUL) plus a NUL, with the length stored
// in *length_out; null for a null text or when memory runs out.
char* ToUtf8Dup(const char* text, size_t* length_out, ptrdiff_t length = -1);
// ToUtf8Dup that also sets *flag_out to 0.
char* NativeToUtf8Copy(const char* text, size_t* length_out, ptrdiff_t length, int* flag_out);
// The text itself: it is UTF-8 already.
const char* AsUtf8(const char* text);
char* DupAsUtf8(const char* text);
