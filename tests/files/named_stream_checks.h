#pragma once
// Extended attributes as the system sees them, read and written straight
// through the l*xattr calls, so tests of named streams do not check the code
// under test with itself.

#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string>

namespace zuza {

// Whether the file's file system takes user attributes: tests of streams
// skip where it does not (old tmpfs refuses them with ENOTSUP).
inline bool UserAttributesWork(const std::string& file) {
  if (lsetxattr(file.c_str(), "user.zuza_probe", "p", 1, 0) != 0) return false;
  lremovexattr(file.c_str(), "user.zuza_probe");
  return true;
}

inline bool StoreAttribute(const std::string& file, const std::string& name, const std::string& value) {
  return lsetxattr(file.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The value; none (errno set) when there is none.
inline std::optional<std::string> AttributeOf(const std::string& file, const std::string& name) {
  std::string value(65536, '\0');
  ssize_t size = lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<size_t>(size));
  return value;
}

}  // namespace zuza
