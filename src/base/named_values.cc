#include "base/named_values.h"

#include <cstdarg>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

std::mutex g_mutex;
std::map<std::string, std::string, std::less<>>& Values() {
  static auto* const values = new std::map<std::string, std::string, std::less<>>;
  return *values;
}

}  // namespace

void LogNamedValue(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = VFormatString(format, args);
  va_end(args);
  LogLine("%s: %s", name, value.c_str());
  std::lock_guard<std::mutex> lock(g_mutex);
  Values()[name] = std::move(value);
}

std::optional<std::string> GetNamedValue(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Values().find(name);
  if (it == Values().end()) return std::nullopt;
  return it->second;
}

}  // namespace zuza
