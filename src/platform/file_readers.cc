#include "platform/file_readers.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "base/strfmt.h"
#include "base/string.h"
#include "platform/system_files.h"
#include "platform/whole_file.h"

namespace zuza {

std::string ReadFileText(const char* path) {
  // The kernel's files are as long as what they describe: no cap.
  std::optional<ByteVector> bytes = ReadWholeFile(path, kNoSizeCap);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::map<std::string, std::string> ReadKeyValueFile(const char* path) {
  std::map<std::string, std::string> values;
  for (const std::string& line : SplitNonEmpty(ReadFileText(path), '\n')) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 1 == line.size()) continue;
    values[TrimWhitespace(std::string_view(line).substr(0, colon))] =
        TrimWhitespace(std::string_view(line).substr(colon + 1));
  }
  return values;
}

ByteVector ReadCommandLine() {
  std::optional<ByteVector> bytes = ReadWholeFile(SystemFilePath("/proc/self/cmdline").c_str(), kNoSizeCap);
  if (!bytes || bytes->empty()) {
    PrintFormatted("failed to get cmdline %d", errno);
    return ByteVector();
  }
  return std::move(*bytes);
}

}  // namespace zuza
