#pragma once

#include <string_view>

namespace zuza {

// Lists packed into one C string. Any thread may call these.
//
// A multi-string list is a run of NUL-terminated entries ended by an empty
// entry. A wildcard list is alternatives separated by "|", where "*" matches
// any run of characters and "?" one character, A-Z folded to a-z.

// Index of the entry equal to text, or -1. A null list is reported.
int MultiStringFind(const char* list, const char* text, bool case_sensitive);
// The index of name in the list of names, in any case; -1 when absent.
int FindInNameList(const char* name, const char* list);
int MultiStringCount(const char* list);
// Entry n, or null past the last entry. A negative n is reported and gives
// the list's start.
const char* MultiStringAt(const char* list, int n);
// True when some alternative matches the whole text.
bool WildcardListMatch(const char* list, const char* text);
// One pattern ("*" any run, "?" one character) against the whole text, byte
// for byte: case matters and "|" is an ordinary character.
bool MatchWildcard(const char* pattern, const char* text);
// The same over the exact bytes of both: a NUL is an ordinary byte.
bool MatchWildcard(std::string_view pattern, std::string_view text);

}  // namespace zuza
