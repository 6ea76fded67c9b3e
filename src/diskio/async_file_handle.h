#pragma once
// AsyncFileHandle: a FileHandle whose ReadAt and WriteAt hand the transfer to
// the C library's POSIX asynchronous I/O and return at once. Each request
// ends exactly once: its IoResult is filled, then the context's
// OnRequestCompleted runs, on a notification thread of the C library (on the
// submitting thread when the submission itself failed; in the ThreadSanitizer
// build on one completion thread of the program's own). Bytes moved count on
// the disk meter of the thread that submitted, not of the one that completes,
// unless noIoAccounting was set when the request was submitted. Everything
// else is FileHandle's.
//
// Threads: ReadAt and WriteAt take no lock, not even the handle's own, so any
// thread may submit. The handle keeps no list of its requests: the holder
// waits for every completion (or calls CancelIo, then waits) before it closes
// or drops the handle, or touches a buffer or IoResult of a request. The
// context is not owned; it outlives every request and takes calls from any
// thread.

#include <cstdint>
#include <span>
#include <string>

#include "diskio/async_io.h"
#include "files/file_handle.h"

namespace zuza {

class AsyncFileHandle : public FileHandle {
 public:
  AsyncFileHandle(std::string path, AsyncIO& context);

  // Start the transfer and return the handle's lastError afterwards, an
  // errno-style code (not a count): 0 when the request was accepted on a
  // handle without an earlier failure. The transfer's outcome is in *result
  // once OnRequestCompleted has run for it; result must not be null and the
  // buffer must stay valid and untouched until then. A request of a closed
  // handle ends with EBADF. A short transfer is a success with fewer bytes.
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override;
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // Asks the kernel to cancel every outstanding request on the descriptor;
  // those it cancels still complete, with ECANCELED.
  void CancelIo() override;

  AsyncIO* const asyncIo;

 private:
  uint32_t Submit(bool write, void* buffer, size_t count, uint64_t offset, IoResult* result);
};

}  // namespace zuza
