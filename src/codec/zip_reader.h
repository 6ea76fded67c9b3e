#pragma once
// ZipReader: a ZIP archive held in a DataContainer (the language files and
// the web UI's files built into the program), read through minizip with
// memory I/O functions, handing out single entries by name.
//
// Open runs before the reader is shared and takes no lock; afterwards
// ReadFile holds the reader's (plain) lock for its whole run, so one reader
// serves several threads. The reader keeps a shared reference to its container.
//
// Failures are logged under the log category 0x800 and left in GetError:
// 0 success; 1 entry not found; 2 entry read failed; 3 entry information or
// opening failed; 4 archive unreadable; or the container's non-zero status
// when Open refused it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuza {

class ByteVector;
class DataContainer;

class ZipReader {
 public:
  static constexpr int32_t kEntryNotFound = 1;
  static constexpr int32_t kEntryReadFailed = 2;
  static constexpr int32_t kEntryOpenFailed = 3;
  static constexpr int32_t kArchiveUnreadable = 4;

  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive the container holds and lists its entries; a
  // previously open archive is closed first.
  void Open(std::shared_ptr<DataContainer> source);
  // Exact, case-sensitive entry name; a leading "/" is ignored. On failure
  // out is left empty.
  bool ReadFile(const std::string& name, ByteVector* out);

  int32_t GetError() const;
  // Every entry name in archive order, as Open found them.
  const std::vector<std::string>& GetEntryNames() const { return entry_names_; }

  // The archive bytes and the read position of minizip's memory I/O.
  struct MemoryStream {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
  };

 private:
  void CloseArchive();

  std::shared_ptr<DataContainer> source_;
  void* archive_ = nullptr;
  MemoryStream stream_;
  int32_t error_ = 0;
  std::vector<std::string> entry_names_;
  mutable std::mutex lock_;
};

}  // namespace zuza
