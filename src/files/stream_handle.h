#pragma once
// StreamHandle: a named stream of a file, kept as one extended attribute of
// the file: the stream's name is the attribute's full name, namespace
// included ("user.QuorvikVavo.test_stream"), its bytes the attribute's
// value. Addressed by the file's path, "/" and the name. Attributes are read
// and written on the path itself; a final symbolic link is not followed.
//
// The whole value lives in memory while the handle is open: Open loads it
// (one size query and one read), reads and writes work on the copy, Flush
// stores it back in one call while it holds unstored changes. Close and the
// destructor flush and log a store that failed; callers that must know call
// Flush first. A failed Flush keeps the changes marked, so a later Flush or
// Close tries again.
//
// Modes (VavoHandle): kReadWrite, kNewFile and kAppend start with an empty
// buffer when nothing (or an empty value) is stored; kNewFile removes a stored
// value at once; kAppend starts at the end. kRead, kReadWriteExisting and
// kCreateExclusive need a stored, non-empty value (ENODATA otherwise).
// A stream is at most kMaxStreamSize bytes: writes and truncations past that
// fail with E2BIG and change nothing. Threads: as VavoHandle.

#include <cstdint>
#include <string>

#include "base/bytevector.h"
#include "files/path_vector.h"
#include "files/vavo_handle.h"

namespace zuza {

class StreamHandle : public VavoHandle {
 public:
  // The largest value Linux lets an attribute hold; file systems may take
  // less, which shows at Flush.
  static constexpr uint64_t kMaxStreamSize = 65536;

  // The file's path components followed by the stream's name. Without
  // components, name and file path stay empty and every attribute call fails.
  explicit StreamHandle(const PathVector& streamPath);
  ~StreamHandle() override;

  // Any offset; reads beyond the end give 0 bytes.
  bool Seek(uint64_t offset) override;
  // Only while open in a writable mode (else reported, EBADF). Added bytes are
  // zero.
  bool Truncate(uint64_t size, int32_t* err) override;
  // The stream's name.
  std::string GetName() override;
  // The buffer's length while open; else the stored value's size, 0 when
  // there is none (err then says why).
  int64_t GetSize(IoResult* err) override;
  bool Open(OpenMode mode, const OpenOptions& options) override;
  void Close() override;
  bool IsOpen() override;
  uint32_t Read(std::span<uint8_t> buffer) override;
  // Bytes between the old end and a write beyond it are zero. 0 when closed
  // or opened read-only.
  uint32_t Write(std::span<const uint8_t> data) override;
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override;
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // Stores unstored changes (an emptied stream as an empty value); EBADF when
  // closed.
  bool Flush(int32_t* err) override;
  // The whole of a file (kFile) or stream (kStream), which must not be empty;
  // the stored value is removed first, so a failed copy leaves none.
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;
  // Removes the stored attribute, open or not; the buffer stays, so a later
  // Flush of changes stores the stream again.
  bool Delete(bool recursive, int32_t* err) override;
  VavoHandleKind GetKind() override;

 private:
  // Grows the buffer with zero bytes to hold count bytes at offset; false
  // (E2BIG in lastError) when they would end past kMaxStreamSize.
  bool Reserve(uint64_t offset, size_t count);
  // The count of bytes from offset to the end of the buffer, at most wanted.
  size_t Available(uint64_t offset, size_t wanted) const;

  ByteVector data;
  bool dirty = false;
  uint64_t position = 0;
  bool open = false;
  const std::string name;
  const std::string filePath;
};

}  // namespace zuza
