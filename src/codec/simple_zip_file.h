#pragma once
// SimpleZipFile: a ZIP archive stored in a file, possibly appended to another
// file at a known offset, read by walking its local file headers (the central
// directory is not used). ReadEntry re-indexes the archive whenever the file's
// modification time differs from the one the index was built at. Archives that
// use encryption, data descriptors or methods other than stored and deflated
// are refused whole.
//
// One thread uses a reader at a time; it takes no lock. Failures are values
// (false, nothing) and nothing is logged. The file is open only during Open
// and ReadEntry.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

class SimpleZipFile {
 public:
  // The largest compressed or uncompressed size of an entry ReadEntry gives.
  static constexpr uint32_t kMaxEntrySize = 0x7FFFFFF;

  // Create: no index yet; the first ReadEntry builds one when Open was not called.
  SimpleZipFile(std::string path, uint64_t start_offset);

  // Builds the index; false when the file cannot be opened or the archive is refused.
  bool Open();
  // The contents of the first entry with this name, inflated when deflated;
  // nothing when the file cannot be opened, the re-index refuses the archive,
  // the name is not there, the entry is larger than kMaxEntrySize, or its data
  // cannot be read or inflated.
  std::optional<std::string> ReadEntry(std::string_view name);

 private:
  struct Entry {
    std::string name;  // as stored
    uint64_t data_offset;
    int32_t compressed_size;
    int32_t uncompressed_size;
    uint16_t method;  // 0 stored, 8 deflated
    uint8_t utf8_name;  // general-purpose flag bit 11
  };

  bool BuildIndex(int fd);
  // Appends the entries of the archive; false when it is refused.
  bool IndexEntries(int fd);

  std::string path_;
  uint64_t start_offset_;
  std::vector<Entry> entries_;
  // The file's modification time (to the nanosecond) the index was built at.
  std::optional<timespec> file_stamp_;
};

}  // namespace zuza
