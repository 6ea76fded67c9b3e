#pragma once
// Small helpers on NUL-terminated byte strings (UTF-8 by convention), on wide
// strings (32-bit wchar_t) and on std::string: copying, comparing and searching,
// trimming and cutting into lines and tokens. Any thread may call them; none
// keeps state.
//
// Null where a string is required is reported with LogAssertFailed and gives
// the neutral result named with each function. The cutting functions work on
// views of the caller's text (narrow or wide) and copy nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

// Copying into the caller's buffer.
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
// Copy without the trailing run of bytes found in set (any byte, NUL
// included); a text made only of them gives "", an empty set the text whole.
std::string StripTrailingChars(std::string_view text, std::string_view set);
// TrimChars with " \r\n\t".
std::string TrimWhitespace(std::string_view text);
// A text that someone else chose (a peer, a file) as a log line or a message
// shows it: whole when it has at most max_bytes bytes, otherwise its first
// max_bytes bytes, less a UTF-8 sequence the cut would split, followed by
// kCutMark. A line that prints such a text then costs a bounded amount
// whatever its source sent.
inline constexpr char kCutMark[] = "[...]";
// The bound for a peer's text (a message name, a command) in a log line.
inline constexpr size_t kMaxLoggedPeerTextBytes = 128;
std::string CutText(std::string_view text, size_t max_bytes);
// The pieces between separators; empty pieces (from leading, trailing or
// repeated separators) are dropped, so the empty text gives none.
std::vector<std::string> SplitNonEmpty(std::string_view text, char separator);
// The pieces between separators; with keep_empty, empty pieces count too
// (the empty text is one empty piece, a final separator adds one), else
// SplitNonEmpty.
std::vector<std::string> SplitText(std::string_view text, char separator, bool keep_empty);
// SplitText where any byte of delimiters separates; no delimiters give the
// text as one piece (none for "" without keep_empty).
std::vector<std::string> SplitAnyOf(std::string_view text, std::string_view delimiters, bool keep_empty);
// The words of a command line: runs of blanks and tabs separate them. A word
// that begins with a double quote runs to the next double quote that no
// backslash precedes (or to the end of the text), without its quotes, and
// every backslash-quote pair inside it stands for a double quote; the next
// word may begin right after the closing quote. Other backslashes stay.
std::vector<std::string> SplitArguments(std::string_view text);
// Cuts *text at the first c: *text keeps what precedes it and what follows it
// is returned. Without a c, nothing (and *text stays whole).
template <typename C>
std::optional<std::basic_string_view<C>> SplitAtChar(std::basic_string_view<C>* text, C c);
// Cuts *text at the first LF: *text keeps what precedes it (less a CR right
// before it) and what follows it is returned. Without a LF, nothing.
template <typename C>
std::optional<std::basic_string_view<C>> SplitLine(std::basic_string_view<C>* text);
// The token at *cursor up to the next separator; the cursor moves behind that
// separator, and holds nothing after the last token. A cursor holding nothing
// gives nothing. So "a," gives "a" and then "", and "" gives "" alone.
template <typename C>
std::optional<std::basic_string_view<C>> NextToken(std::optional<std::basic_string_view<C>>* cursor,
                                                   C separator);
bool IsBlankChar(int c);
constexpr bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
// The lower-case form of A-Z; any other byte as it is, whatever the locale.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Moves *cursor over blanks and tabs; returns the new position.
const char* SkipBlanks(const char** cursor);
void ReplaceCharInPlace(char* text, char from, char to);
void WcsReplaceCharInPlace(wchar_t* text, wchar_t from, wchar_t to);

}  // namespace zuza
