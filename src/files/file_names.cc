#include "files/file_names.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/path_text.h"
#include "base/utf8.h"

namespace zuza {

namespace {

// The first `length` bytes of text, less a character cut off at their end.
std::string HeadAtCharBoundary(std::string_view text, size_t length) {
  std::string head(text.substr(0, length));
  if (head.size() < text.size()) TrimIncompleteUtf8Tail(&head);
  return head;
}

size_t FindExtensionLength(std::string_view name) {
  std::string text(name);
  const char* extension = PathExtension(text.c_str());
  return extension ? strlen(extension) + 1 : 0;
}

}  // namespace

std::string ShortenName(std::string_view name, size_t limit, size_t extension_length) {
  if (name.size() <= limit) return std::string(name);
  if (!LOG_ASSERT(extension_length <= name.size())) extension_length = 0;
  if (extension_length == 0) extension_length = FindExtensionLength(name);
  std::string_view extension = name.substr(name.size() - extension_length);
  if (extension_length > limit / 3) {
    std::string stem = HeadAtCharBoundary(name.substr(0, name.size() - extension_length), limit * 2 / 3);
    return stem + HeadAtCharBoundary(extension, limit - stem.size());
  }
  return HeadAtCharBoundary(name, limit - extension_length) + std::string(extension);
}

std::string ShortenFileName(std::string_view name) {
  return ShortenName(name, kMaxFileNameBytes, 0);
}

bool IsValidFileName(std::string_view name) {
  return !IsDotOrDotDot(name) && name.find('/') == std::string_view::npos;
}

bool IsSafePathComponent(std::string_view name) {
  return !name.empty() && IsValidFileName(name) && name.find('\0') == std::string_view::npos;
}

bool IsFileNameAllowed(std::string_view /*name*/) {
  return true;
}

void ReplaceTrailingDotsAndSpaces(std::string* name) {
  for (auto it = name->rbegin(); it != name->rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
}

bool IsDotOrDotDot(std::string_view name) {
  return name == "." || name == "..";
}

bool IsSeparatorAt(size_t index, std::string_view text) {
  return index < text.size() && text[index] == '/';
}

std::string JoinPathPair(char separator, std::string_view first, std::string_view second) {
  // What JoinPathComponents makes of the two, in one allocation: most paths
  // of the program are joined here, a log line's among them.
  std::string joined;
  joined.reserve(first.size() + 1 + second.size());
  if (!first.empty()) {
    joined += first;
    joined += separator;
  }
  joined += second;
  return joined;
}

std::string CombinePath(std::string_view directory, std::string_view name) {
  return JoinPathPair('/', directory, name);
}

std::string GetParentPath(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

}  // namespace zuza
