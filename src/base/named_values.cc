#include "base/named_values.h"

#include <cstdarg>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "base/utf8.h"

namespace zuza {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
// EF BB BF.
constexpr size_t kByteOrderMarkSize = 3;

std::mutex g_values_mutex;
std::map<std::string, std::string, std::less<>>& Values() {
  static NoDestructor<std::map<std::string, std::string, std::less<>>> values;
  return *values;
}

}  // namespace

void LogNamedValue(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = VFormatString(format, args);
  va_end(args);
  LogLine("%s: %s", name, value.c_str());
  std::lock_guard<std::mutex> lock(g_values_mutex);
  Values()[name] = std::move(value);
}

std::optional<std::string> GetNamedValue(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_values_mutex);
  auto it = Values().find(name);
  if (it == Values().end()) return std::nullopt;
  return it->second;
}

void ReadNamedValues(std::span<const NamedValueField> fields, std::string_view text, void* record,
                     NamedValueSetter setter) {
  size_t pos = HasUtf8Bom(text) ? kByteOrderMarkSize : 0;
  while (pos < text.size()) {
    size_t colon = text.find_first_of(std::string_view(":\0", 2), pos);
    if (colon == std::string_view::npos || text[colon] != ':') return;
    std::string_view name = text.substr(pos, colon - pos);
    size_t end = text.find_first_of(std::string_view("\n\0", 2), colon + 1);
    if (end == std::string_view::npos) end = text.size();
    std::string_view value = text.substr(colon + 1, end - colon - 1);
    for (const NamedValueField& field : fields) {
      if (field.name != name) continue;
      size_t first = value.find_first_not_of(kBlanks);
      value = first == std::string_view::npos ? std::string_view()
                                              : value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
      if (setter != nullptr) {
        setter(record, field.offset, value);
      } else {
        *reinterpret_cast<std::string*>(static_cast<char*>(record) + field.offset) = value;
      }
      break;
    }
    pos = text.find_first_not_of(kBlanks, end);
    if (pos == std::string_view::npos) return;
  }
}

void ParseBooleanField(void* record, size_t offset, std::string_view value) {
  static constexpr std::string_view kTrue = "true";
  bool flag = value.size() == kTrue.size();
  for (size_t i = 0; flag && i < value.size(); ++i) {
    flag = (value[i] | 0x20) == kTrue[i];
  }
  static_cast<unsigned char*>(record)[offset] = flag ? 1 : 0;
}

}  // namespace zuza
