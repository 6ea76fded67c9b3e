#include "util/linux/file_readers.h"

#include <cerrno>

#include "util/posix/osfile.h"
#include "util/posix/system_files.h"
#include "util/string/strfmt.h"
#include "util/string/string.h"

namespace {

constexpr uint32_t kPieceSize = 4096;

}  // namespace

ByteVector ReadFileBytes(const char* path) {
  ByteVector bytes;
  int64_t slot = OpenFileDescriptor(path, 0, false, 0, 0, false);
  if (slot == -1) return bytes;
  for (;;) {
    size_t used = bytes.size();
    bytes.resize(used + kPieceSize);
    uint32_t done = 0;
    bool ok =
        ReadFileDescriptor(static_cast<int>(slot), bytes.data() + used, kPieceSize, &done, nullptr, false);
    bytes.resize(used + done);
    if (!ok || done < kPieceSize) break;
  }
  CloseFileDescriptor(&slot);
  return bytes;
}

std::string ReadFileText(const char* path) {
  ByteVector bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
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
  ByteVector bytes = ReadFileBytes(SystemFilePath("/proc/self/cmdline").c_str());
  if (bytes.empty()) PrintFormatted("failed to get cmdline %d", errno);
  return bytes;
}
