#pragma once
// VavoHandle: the one interface through which the rest of the system opens,
// reads, writes, creates, copies, times and deletes a thing in a synchronised
// folder, whatever lies under the path: a file, a folder, a symbolic link
// (file_handle.h, folder_handle.h, symlink_handle.h) or a named stream of a
// file (stream_handle.h). Handles are made closed by OpenVavoHandle
// (open_vavo_handle.h) or by a kind's constructor.
//
// Errors: a handle never throws and never logs unless a comment says so.
// Operations answer with a bool or a byte count and keep the errno-style code
// of the last recorded failure in lastError (0: none); `err` out-parameters
// may be null and, when given, receive the same code. Close clears lastError.
//
// Threads: a handle belongs to one thread at a time. A holder that shares one
// calls EnableLocking before sharing it; every operation that touches the
// handle's state then runs under the handle's recursive mutex (operations call
// each other: Open calls Close, CopyFrom calls Open, Write, Flush and Close);
// those that only look at the path (GetName, the file family's GetMTime and
// GetSize, a stream's SetTimes, SetAttributes) take no lock. lastError
// may be read from any thread. The per-thread disk meters are updated under
// their own lock, taken after the handle's. Handles that an operation makes
// for itself (copies, stream removal) are not locked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "platform/descriptor_io.h"

namespace zuza {

// The kinds of handle OpenVavoHandle makes. The numbers of the first four are
// those of FileEntryType.
enum class VavoHandleKind : int32_t {
  kFile = 1,
  kFolder = 2,
  kSymlink = 3,
  kEmptyFile = 4,  // a file known to be empty; handled as kFile
  kStream = 5,     // a named stream: the file's path, "/", the stream's name
};

// The outcome of a positioned read or write.
struct IoResult {
  int32_t error = 0;  // errno-style code, 0 for none
  uint32_t bytes = 0;
};

// How Open opens, besides its mode.
struct OpenOptions {
  bool direct = false;      // O_DIRECT: the caller aligns buffers, sizes and offsets
  int extraFlags = 0;       // ORed into the open flags
  bool executable = false;  // a created file gets 0777 instead of 0666 (less the creation mask)
};

class VavoHandle {
 public:
  VavoHandle(const VavoHandle&) = delete;
  VavoHandle& operator=(const VavoHandle&) = delete;
  virtual ~VavoHandle();

  // Gives the handle its recursive mutex; nothing when it has one. Call it
  // before the handle is shared.
  void EnableLocking();

  // Reads exactly as many bytes as the vector holds into it, through Read; the
  // count read. An empty vector is a caller error: reported, nothing read.
  uint32_t ReadInto(ByteVector& buffer);

  // Modes are OpenMode (descriptor_io.h); the read mode serves both read
  // modes of the handle interface. Every mode but kRead is writable.
  // Transfers move at most 4 GiB - 1 bytes per call; a larger span is served
  // in part.

  // Absolute position of Read and Write; false when closed.
  virtual bool Seek(uint64_t offset) = 0;
  virtual bool Truncate(uint64_t size, int32_t* err) = 0;
  // The last component of path: the text after its last "/" (all of it
  // without one, empty when it ends with "/").
  virtual std::string GetName();
  // Seconds since the epoch; -1 where there is no time of its own. err, when
  // given, receives the failure of the look-up.
  virtual int64_t GetMTime(IoResult* err);
  virtual int64_t GetSize(IoResult* err) = 0;
  // Closes first. False with the cause in lastError when it cannot open.
  virtual bool Open(OpenMode mode, const OpenOptions& options) = 0;
  // Ends with lastError 0.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Cloud storage work; the answers of local handles mean nothing to do.
  virtual bool MakeWritable();
  // Whether the handle writes its file as a multipart upload (cloud file
  // handles); holders call BeginUpload only when it does. Local handles: no.
  virtual bool OffersMultipartUpload();
  // An upload of the file's data is in progress: begun and neither completed
  // nor aborted. It outlives the handle, so a handle made later for the same
  // file sees it.
  virtual bool HasPendingUpload();
  // Starts a multipart upload of desiredSize bytes in parts of partSize bytes,
  // or with continueUpload resumes the one in progress; uploadId names where
  // an unfinished upload's state is kept. Called on an open handle.
  virtual bool BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload,
                           std::string_view uploadId, int32_t* err);
  virtual bool AbortUpload(int32_t* err);
  // Drops the upload staged for this object under uploadPath (object stores
  // stage a file's upload before committing it whole). Kinds that stage
  // nothing answer false and record no error.
  virtual bool DiscardPendingUpload(std::string_view uploadPath);
  // At the handle's position, which moves on; 0 when closed.
  virtual uint32_t Read(std::span<uint8_t> buffer) = 0;
  virtual uint32_t Write(std::span<const uint8_t> data) = 0;
  // At the offset; the position stays. result, when given, is zeroed and then
  // holds lastError and the count; a transfer that succeeds reports 0.
  virtual uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) = 0;
  virtual uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) = 0;
  virtual bool Flush(int32_t* err) = 0;
  // Replaces what this handle names by the whole content of a file or stream.
  virtual bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) = 0;
  virtual bool Delete(bool recursive, int32_t* err) = 0;
  // Removes every named stream of what the path names.
  virtual bool DeleteStreams();
  virtual bool Create(bool executable);
  // Whether the holder of an open handle that it keeps between uses should
  // close it and open it again; local handles never need to.
  virtual bool ShouldClose();
  // Reserves size bytes for the file ahead of its writes where the storage
  // offers that; here nothing is reserved or changed. True while open, EBADF
  // when closed.
  bool PreallocateAdvanced(uint64_t size, int32_t* err);
  // Transfers of the open handle go straight to the device (O_DIRECT):
  // buffers, lengths and offsets must be whole pages. False while closed.
  virtual bool UsesDirectIo();
  virtual bool AdvisoryTruncate(uint64_t size, int32_t* err);
  // Access and modification time become mtime whole seconds; ctime (creation
  // time) is not kept locally. A final symbolic link is not followed.
  virtual bool SetTimes(int64_t mtime, int64_t ctime, int32_t* err);
  // Not supported here: ENOSYS.
  virtual bool SetAttributes(uint32_t attributes, int32_t* err);
  virtual VavoHandleKind GetKind() = 0;
  virtual void CancelIo();

  // The full path given at construction.
  const std::string path;
  std::atomic<int32_t> lastError{0};
  // Reads and writes stay off the calling thread's disk meter.
  bool noIoAccounting = false;

 protected:
  explicit VavoHandle(std::string path);

  // The handle's lock when it has one; an empty lock otherwise.
  std::unique_lock<std::recursive_mutex> Lock();
  // lastError and *err (when given) become code; false, for the caller's
  // return.
  bool Fail(int32_t code, int32_t* err);
  bool IsWritableMode() const { return mode.has_value() && *mode != OpenMode::kRead; }
  // Adds the bytes to the calling thread's disk meter unless noIoAccounting.
  void CountIo(uint64_t written, uint64_t read);
  // Open in kNewFile, then the whole of the source (opened for reading)
  // written and flushed, then Close. False when the source is empty or cannot
  // be read whole, or holds more than a named stream can: a copy always has a
  // stream at one end.
  bool CopyWholeFrom(const std::string& sourcePath, VavoHandleKind sourceKind);

  // The mode of the last successful Open; none while closed.
  std::optional<OpenMode> mode;

 private:
  std::unique_ptr<std::recursive_mutex> lock_;
};

}  // namespace zuza
