#include "base/string_replace.h"

namespace zuza {

bool ReplaceFirst(std::string* text, size_t start, const std::string& what, const std::string& by,
                  size_t* found) {
  size_t position = what.empty() ? std::string::npos : text->find(what, start);
  if (found) *found = position;
  if (position == std::string::npos) return false;
  text->replace(position, what.size(), by);
  return true;
}

void ReplaceMarkedSpans(std::string* text, const std::string& start_marker, const std::string& end_marker,
                        const std::string& replacement) {
  if (start_marker.empty()) return;
  size_t from = 0;
  for (;;) {
    size_t start = text->find(start_marker, from);
    if (start == std::string::npos) return;
    size_t end = end_marker.empty() ? std::string::npos : text->find(end_marker, start + start_marker.size());
    end = end == std::string::npos ? text->size() : end + 1;
    text->replace(start, end - start, replacement);
    from = start + replacement.size();
  }
}

std::string XmlEscape(const char* text) {
  std::string escaped;
  if (!text) return escaped;
  for (; *text; ++text) {
    switch (*text) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += *text;
    }
  }
  return escaped;
}

std::string DoubleAmpersands(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    if (c == '&') doubled += '&';
    doubled += c;
  }
  return doubled;
}

namespace {

const PercentVar* FindPercentVar(char name, const PercentVar* table, int count) {
  for (int i = 0; i < count; ++i) {
    if (table[i].name == name) return &table[i];
  }
  return nullptr;
}

}  // namespace

std::string ExpandPercentVars(const char* text, const PercentVar* table, int count) {
  std::string expanded;
  if (!text) return expanded;
  while (*text) {
    char c = *text++;
    if (c != '%') {
      expanded += c;
      continue;
    }
    char name = *text;
    if (!name) break;
    ++text;
    if (name == '%') {
      expanded += '%';
    } else if (const PercentVar* var = table ? FindPercentVar(name, table, count) : nullptr) {
      if (var->value) expanded += var->value;
    } else {
      expanded += '%';
      expanded += name;
    }
  }
  return expanded;
}

}  // namespace zuza
