#include "base/zkstr.h"

#include <strings.h>

#include <cstring>

#include "base/log.h"
#include "base/string.h"

namespace zuza {

int MultiStringFind(const char* list, const char* text, bool case_sensitive) {
  if (!LOG_ASSERT(list) || !text) return -1;
  for (int index = 0; *list; ++index, list += strlen(list) + 1) {
    if ((case_sensitive ? strcmp(list, text) : strcasecmp(list, text)) == 0) return index;
  }
  return -1;
}

int FindInNameList(const char* name, const char* list) {
  return MultiStringFind(list, name, false);
}

int MultiStringCount(const char* list) {
  int count = 0;
  if (list) {
    for (; *list; list += strlen(list) + 1) ++count;
  }
  return count;
}

const char* MultiStringAt(const char* list, int n) {
  if (!LOG_ASSERT(n >= 0) || !list) return list;
  for (; *list; list += strlen(list) + 1, --n) {
    if (n == 0) return list;
  }
  return nullptr;
}

namespace {

// Matches the whole text [text, text_end) against the pattern [pattern, end),
// letting the last "*" absorb one more character after each mismatch.
bool MatchPattern(const char* pattern, const char* end, const char* text, const char* text_end,
                  bool fold_case) {
  const char* star_pattern = nullptr;
  const char* star_text = nullptr;
  while (text < text_end) {
    if (pattern < end && *pattern == '*') {
      star_pattern = ++pattern;
      star_text = text;
    } else if (pattern < end && (*pattern == '?' || *pattern == *text ||
                                 (fold_case && AsciiLower(*pattern) == AsciiLower(*text)))) {
      ++pattern;
      ++text;
    } else if (star_pattern) {
      pattern = star_pattern;
      text = ++star_text;
    } else {
      return false;
    }
  }
  while (pattern < end && *pattern == '*') ++pattern;
  return pattern == end;
}

}  // namespace

bool WildcardListMatch(const char* list, const char* text) {
  if (!list || !text) return false;
  for (;;) {
    const char* end = StrChrOrEnd(list, '|');
    if (MatchPattern(list, end, text, text + strlen(text), true)) return true;
    if (!*end) return false;
    list = end + 1;
  }
}

bool MatchWildcard(const char* pattern, const char* text) {
  if (!pattern || !text) return false;
  return MatchPattern(pattern, pattern + strlen(pattern), text, text + strlen(text), false);
}

bool MatchWildcard(std::string_view pattern, std::string_view text) {
  return MatchPattern(pattern.data(), pattern.data() + pattern.size(), text.data(), text.data() + text.size(),
                      false);
}

}  // namespace zuza
