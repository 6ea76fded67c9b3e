#pragma once
// FileHandle: a local file over one POSIX descriptor (VavoHandle's contract
// applies). Reads and writes go straight to the descriptor, with no buffer in
// the handle, and are added to the calling thread's disk meter (bytes written
// first, bytes read second). Files are opened with O_NOATIME where the kernel
// allows it. The descriptor is closed with the handle.
//
// lastError keeps a failure until Close, a successful Seek or a successful
// ReadAt or WriteAt; Read and Write only ever record failures. Open, Create
// and CopyFrom record a failure only while no descriptor is open, so a
// failure beside an open descriptor leaves its code alone.

#include <string>

#include "files/vavo_handle.h"
#include "platform/unique_fd.h"

namespace zuza {

class FileHandle : public VavoHandle {
 public:
  explicit FileHandle(std::string path);
  ~FileHandle() override;

  // The open descriptor, -1 while closed; it stays the handle's.
  int GetDescriptor();

  bool Seek(uint64_t offset) override;
  bool Truncate(uint64_t size, int32_t* err) override;
  // From the path's file information; a missing file gives 0.
  int64_t GetMTime(IoResult* err) override;
  int64_t GetSize(IoResult* err) override;
  // kNewFile unlinks the path first: other links keep the old data.
  bool Open(OpenMode mode, const OpenOptions& options) override;
  void Close() override;
  bool IsOpen() override;
  // With direct I/O a read stops after the first call that moved bytes.
  uint32_t Read(std::span<uint8_t> buffer) override;
  uint32_t Write(std::span<const uint8_t> data) override;
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override;
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // fsync.
  bool Flush(int32_t* err) override;
  // kFile: CopyFile, which also copies the source's named streams; kStream:
  // the file made afresh with the stream's bytes (false, the file left empty,
  // for an empty stream). Other kinds: false.
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;
  // unlink; recursive does not apply.
  bool Delete(bool recursive, int32_t* err) override;
  // Every stream that the path's listing shows is tried; true when each went
  // or the streams cannot be listed at all.
  bool DeleteStreams() override;
  // A new empty file in place of whatever was there; the handle must be
  // closed (an open one stops the process) and stays closed.
  bool Create(bool executable) override;
  // True while open: the length is settled by writes and Truncate.
  bool AdvisoryTruncate(uint64_t size, int32_t* err) override;
  // OpenOptions::direct of the open descriptor.
  bool UsesDirectIo() override;
  // Through the descriptor while open, else on the path itself.
  bool SetTimes(int64_t mtime, int64_t ctime, int32_t* err) override;
  VavoHandleKind GetKind() override;

 protected:
  // The part of a transfer one call moves: counts are 32-bit.
  static size_t TransferSize(size_t requested);
  // errno into lastError unless a descriptor is open (see above).
  void RecordIfClosed(int error);

  UniqueFd fd;
  bool direct = false;  // of the last Open; kept after Close
};

}  // namespace zuza
