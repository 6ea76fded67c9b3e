#include "lang/language_line.h"

namespace zuza {

namespace {

bool IsLineBreak(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

std::string_view TakeLanguageLine(std::string_view* cursor) {
  size_t end = 0;
  while (end < cursor->size() && !IsLineBreak((*cursor)[end])) ++end;
  std::string_view line = cursor->substr(0, end);
  while (end < cursor->size() && IsLineBreak((*cursor)[end])) ++end;
  cursor->remove_prefix(end);
  return line;
}

std::string UnescapeLanguageLine(std::string_view line) {
  std::string text;
  text.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      char next = line[++i];
      text.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    } else if (c == '|' && i + 1 < line.size() && line[i + 1] == '|') {
      text.push_back('\0');
      ++i;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string ReadLanguageLine(std::string_view* cursor) {
  std::string_view line = TakeLanguageLine(cursor);
  if (!line.empty() && line.back() == '*') line.remove_suffix(1);
  return UnescapeLanguageLine(line);
}

}  // namespace zuza
