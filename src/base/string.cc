#include "base/string.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "base/log.h"

namespace zuza {

namespace {

// The narrow and wide forms share one implementation each.

template <typename C>
size_t NLen(const C* text, size_t n) {
  size_t len = 0;
  while (len < n && text[len]) ++len;
  return len;
}

template <typename C>
void ReplaceCharOf(C* text, C from, C to) {
  if (!text) return;
  for (; *text; ++text) {
    if (*text == from) *text = to;
  }
}

int FoldLocale(unsigned char c) {
  return tolower(c);
}

}  // namespace

char* StpCopy(char* dest, const char* text) {
  return stpcpy(dest, text);
}

char* StrCopyBounded(char* dest, const char* text, size_t size) {
  if (!LOG_ASSERT(dest && size > 0)) return dest;
  if (!LOG_ASSERT(text)) text = "";
  size_t len = StrNLen(text, size);
  if (!LOG_ASSERT(len < size)) len = size - 1;
  memcpy(dest, text, len);
  dest[len] = '\0';
  return dest + len;
}

char* CopyWithTerminator(char* dest, const char* bytes, size_t n) {
  memcpy(dest, bytes, n);
  dest[n] = '\0';
  return dest;
}

std::string MakeString(const char* bytes, size_t n) {
  return std::string(bytes, n);
}

size_t StrNLen(const char* text, size_t n) {
  return NLen(text, n);
}

size_t WcsNLen(const wchar_t* text, size_t n) {
  return NLen(text, n);
}

size_t WcsLen(const wchar_t* text) {
  return wcslen(text);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return prefix && text.compare(0, strlen(prefix), prefix) == 0;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  if (!LOG_ASSERT(text && prefix)) return false;
  for (; *prefix; ++text, ++prefix) {
    if (FoldLocale(*text) != FoldLocale(*prefix)) return false;
  }
  return true;
}

namespace {

// The position where suffix would start in text, or null when it is longer.
const char* SuffixStart(const char* text, const char* suffix) {
  if (!text || !suffix) return nullptr;
  size_t text_len = strlen(text);
  size_t suffix_len = strlen(suffix);
  return suffix_len <= text_len ? text + text_len - suffix_len : nullptr;
}

}  // namespace

bool EndsWith(const char* text, const char* suffix) {
  const char* start = SuffixStart(text, suffix);
  return start && strcmp(start, suffix) == 0;
}

bool EndsWithNoCase(const char* text, const char* suffix) {
  const char* start = SuffixStart(text, suffix);
  if (!start) return false;
  for (; *start; ++start, ++suffix) {
    if (AsciiLower(*start) != AsciiLower(*suffix)) return false;
  }
  return true;
}

int StrEqualsN(const char* a, const char* b, size_t n) {
  int result = strncmp(a, b, n);
  if (result != 0) return result;
  return StrNLen(a, n + 1) == n ? 0 : 1;
}

const char* FindNoCase(const char* text, const char* needle) {
  if (!text || !needle) return nullptr;
  for (;; ++text) {
    size_t i = 0;
    while (needle[i] && FoldLocale(text[i]) == FoldLocale(needle[i])) ++i;
    if (!needle[i]) return text;
    if (!*text) return nullptr;
  }
}

const char* StrCaseStr(const char* text, const char* needle) {
  return FindNoCase(text, needle);
}

const char* StrNStr(const char* text, const char* needle, size_t n) {
  if (!text || !needle) return nullptr;
  size_t needle_len = strlen(needle);
  size_t text_len = StrNLen(text, n);
  if (needle_len > text_len) return nullptr;
  for (size_t i = 0; i + needle_len <= text_len; ++i) {
    if (memcmp(text + i, needle, needle_len) == 0) return text + i;
  }
  return nullptr;
}

const char* FindLast(const char* text, const char* needle) {
  if (!text || !needle) return nullptr;
  if (!*needle) return text + strlen(text);
  const char* last = nullptr;
  for (const char* hit = strstr(text, needle); hit; hit = strstr(hit + 1, needle)) last = hit;
  return last;
}

const char* CommonPrefixEndNoCase(const char* a, const char* b) {
  if (!a || !b) return nullptr;
  size_t i = 0;
  while (a[i] && FoldLocale(a[i]) == FoldLocale(b[i])) ++i;
  if (i == 0 && FoldLocale(a[0]) != FoldLocale(b[0])) return nullptr;
  return a + i;
}

const char* StrChrOr(const char* text, int c, const char* fallback) {
  const char* hit = strchr(text, c);
  return hit ? hit : fallback;
}

const char* StrChrOrEnd(const char* text, int c) {
  return StrChrOr(text, c, text + strlen(text));
}

int StrCaseCmp(const char* a, const char* b) {
  return strcasecmp(a, b);
}

std::string TrimChars(std::string_view text, const char* set) {
  if (!set || !*set) return std::string(text);
  size_t start = text.find_first_not_of(set);
  if (start == std::string_view::npos) return std::string();
  size_t end = text.find_last_not_of(set);
  return std::string(text.substr(start, end - start + 1));
}

std::string StripTrailingChars(std::string_view text, std::string_view set) {
  const size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string TrimWhitespace(std::string_view text) {
  return TrimChars(text, " \r\n\t");
}

std::vector<std::string> SplitNonEmpty(std::string_view text, char separator) {
  return SplitText(text, separator, false);
}

std::vector<std::string> SplitText(std::string_view text, char separator, bool keep_empty) {
  return SplitAnyOf(text, std::string_view(&separator, 1), keep_empty);
}

std::vector<std::string> SplitAnyOf(std::string_view text, std::string_view delimiters, bool keep_empty) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    if (keep_empty || end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

template <typename C>
std::optional<std::basic_string_view<C>> SplitAtChar(std::basic_string_view<C>* text, C c) {
  size_t hit = text->find(c);
  if (hit == std::basic_string_view<C>::npos) return std::nullopt;
  std::basic_string_view<C> rest = text->substr(hit + 1);
  *text = text->substr(0, hit);
  return rest;
}

template <typename C>
std::optional<std::basic_string_view<C>> SplitLine(std::basic_string_view<C>* text) {
  std::optional<std::basic_string_view<C>> rest = SplitAtChar(text, C('\n'));
  if (rest && !text->empty() && text->back() == C('\r')) text->remove_suffix(1);
  return rest;
}

template <typename C>
std::optional<std::basic_string_view<C>> NextToken(std::optional<std::basic_string_view<C>>* cursor,
                                                   C separator) {
  if (!*cursor) return std::nullopt;
  std::basic_string_view<C> token = **cursor;
  *cursor = SplitAtChar(&token, separator);
  return token;
}

template std::optional<std::string_view> SplitAtChar(std::string_view*, char);
template std::optional<std::wstring_view> SplitAtChar(std::wstring_view*, wchar_t);
template std::optional<std::string_view> SplitLine(std::string_view*);
template std::optional<std::wstring_view> SplitLine(std::wstring_view*);
template std::optional<std::string_view> NextToken(std::optional<std::string_view>*, char);
template std::optional<std::wstring_view> NextToken(std::optional<std::wstring_view>*, wchar_t);

bool IsBlankChar(int c) {
  return c == ' ' || c == '\t';
}

const char* SkipBlanks(const char** cursor) {
  while (IsBlankChar(**cursor)) ++*cursor;
  return *cursor;
}

void ReplaceCharInPlace(char* text, char from, char to) {
  ReplaceCharOf(text, from, to);
}

void WcsReplaceCharInPlace(wchar_t* text, wchar_t from, wchar_t to) {
  ReplaceCharOf(text, from, to);
}

namespace {

// A quoted word's inside with each backslash-quote pair read as a quote.
std::string UnescapeQuotes(std::string_view inside) {
  std::string word;
  word.reserve(inside.size());
  for (size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '\\' && i + 1 < inside.size() && inside[i + 1] == '"') ++i;
    word += inside[i];
  }
  return word;
}

}  // namespace

std::string CutText(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string shown(text.substr(0, cut));
  shown += kCutMark;
  return shown;
}

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlankChar(text[i])) ++i;
    if (i == text.size()) return words;
    if (text[i] == '"') {
      const size_t start = ++i;
      // For the first character inside, text[i - 1] is the opening quote.
      while (i < text.size() && !(text[i] == '"' && text[i - 1] != '\\')) ++i;
      words.push_back(UnescapeQuotes(text.substr(start, i - start)));
      if (i < text.size()) ++i;
    } else {
      const size_t start = i;
      while (i < text.size() && !IsBlankChar(text[i])) ++i;
      words.emplace_back(text.substr(start, i - start));
    }
  }
}

}  // namespace zuza
