#pragma once
// Rewriting text: replacing found or marked spans, XML escaping, doubling "&"
// and expanding "%" placeholders from a table. Any thread may call them.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuza {

// Replaces the first occurrence of what at or after start by by. *found (when
// given) receives its position, or std::string::npos when there is none. An
// empty what is never found.
bool ReplaceFirst(std::string* text, size_t start, const std::string& what, const std::string& by,
                  size_t* found = nullptr);

// Replaces every span from start_marker through the first character of the
// next end_marker after it (or to the end of the text) by replacement, going
// on after the inserted text. Used to mask values such as "secret=...&".
void ReplaceMarkedSpans(std::string* text, const std::string& start_marker, const std::string& end_marker,
                        const std::string& replacement);

// "&", "<", ">", "'" and '"' as entities; null gives "".
std::string XmlEscape(const char* text);

// Copy with every "&" doubled.
std::string DoubleAmpersands(std::string_view text);

// One placeholder: "%" followed by name expands to value (nothing when null).
struct PercentVar {
  char name;
  const char* value;
};

// "%%" gives "%", "%" and a name in table[0..count) that entry's value, "%"
// and another character both characters; a "%" at the very end is dropped.
std::string ExpandPercentVars(const char* text, const PercentVar* table, int count);

}  // namespace zuza
