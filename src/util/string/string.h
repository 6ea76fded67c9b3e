#pragma once
// Small helpers on NUL-terminated byte strings (UTF-8 by convention), on wide
// strings (32-bit wchar_t) and on std::string: copying, comparing and searching,
// trimming and cutting into lines and tokens. Any thread may call them; none
// keeps state.
//
// Results described as malloc'd belong to the caller, who frees them. Null
// where a string is required is reported with LogAssertFailed and gives the
// neutral result named with each function. Functions that cut a buffer write
// NULs into the caller's buffer and return pointers into it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Copying and allocation.

// Null stays null; null also when memory runs out.
char* StrDup(const char* text);
// n bytes and a NUL; a null source is reported and gives null.
char* StrNDup(const char* text, size_t n);
wchar_t* WcsNDup(const wchar_t* text, size_t n);
// With length_out the text must not be null and its length is stored there.
char* StrDupWithLength(const char* text, size_t* length_out);
void* MemDup(const void* bytes, size_t n);
wchar_t* WcsDup(const wchar_t* text);
// Copies text with its NUL; returns the position of the copied NUL.
char* StpCopy(char* dest, const char* text);
// Copies at most size - 1 bytes and a NUL; a text that does not fit is
// reported and cut. Returns the position of the stored NUL.
char* StrCopyBounded(char* dest, const char* text, size_t size);
// Copies n bytes and stores a NUL after them; returns dest.
char* CopyWithTerminator(char* dest, const char* bytes, size_t n);
std::string MakeString(const char* bytes, size_t n);
size_t StrNLen(const char* text, size_t n);
size_t WcsNLen(const wchar_t* text, size_t n);
size_t WcsLen(const wchar_t* text);

// Comparison and search. "NoCase" folds with the C library's tolower unless
// said otherwise.

bool StartsWith(const std::string& text, const char* prefix);
// Either argument null is reported and gives false.
bool StartsWithNoCase(const char* text, const char* prefix);
bool EndsWith(const char* text, const char* suffix);
// Folds A-Z only.
bool EndsWithNoCase(const char* text, const char* suffix);
// strncmp of the first n bytes; when they agree, 0 only if a has exactly n bytes.
int StrEqualsN(const char* a, const char* b, size_t n);
// First match of needle in text, or null.
const char* FindNoCase(const char* text, const char* needle);
const char* StrCaseStr(const char* text, const char* needle);
// First needle lying wholly within the first n bytes; an empty needle matches
// at the start.
const char* StrNStr(const char* text, const char* needle, size_t n);
// Last occurrence of needle, or null.
const char* FindLast(const char* text, const char* needle);
// Where a stops agreeing with b, or null when even the first characters differ.
const char* CommonPrefixEndNoCase(const char* a, const char* b);
const char* StrChrOr(const char* text, int c, const char* fallback);
const char* StrChrOrEnd(const char* text, int c);
int StrCaseCmp(const char* a, const char* b);

// Trimming, cutting and tokenizing.

// Copy without the leading and trailing characters found in set.
std::string TrimChars(std::string_view text, const char* set);
// TrimChars with " \r\n\t".
std::string TrimWhitespace(std::string_view text);
// Removes trailing and leading blanks, tabs, CRs and LFs, moving the rest to
// the start of the buffer. Returns text (null and empty as they are).
char* TrimInPlace(char* text);
wchar_t* WcsTrimInPlace(wchar_t* text);
// The pieces between separators; empty pieces (from leading, trailing or
// repeated separators) are dropped, so the empty text gives none.
std::vector<std::string> SplitNonEmpty(std::string_view text, char separator);
// Cuts text at the first c and returns what follows it, or null without a c.
char* SplitAtChar(char* text, int c);
// Cuts at the first LF (and a CR right before it) and returns the rest of the
// text, or null without a LF.
char* SplitLine(char* text);
wchar_t* WcsSplitLine(wchar_t* text);
// Returns the token at *cursor, cut at the next separator, and moves the cursor
// behind it; after the last token the cursor is null. A null cursor gives null.
char* NextToken(char** cursor, int separator);
wchar_t* WcsNextToken(wchar_t** cursor, wchar_t separator);
bool IsBlankChar(int c);
// Moves *cursor over blanks and tabs; returns the new position.
const char* SkipBlanks(const char** cursor);
void ReplaceCharInPlace(char* text, char from, char to);
void WcsReplaceCharInPlace(wchar_t* text, wchar_t from, wchar_t to);
