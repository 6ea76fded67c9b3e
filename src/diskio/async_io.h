#pragma once
// AsyncIO: what an asynchronous file handle tells about each read or write it
// submits to the C library. OnRequestIssued runs on the submitting thread just
// before the submission; OnRequestCompleted runs once per issued id, on the C
// library's notification thread (the ThreadSanitizer build's own completion
// thread), after the request's result has been stored.
// A request id is the handle's key for the request (the address of its
// request record) and is unique among the requests in flight.
//
// Implemented by disk I/O (diskio/disk_io.h), which wakes the job that issued
// the request, and by the file-system layer's capability probe. Nobody owns
// an implementation through this interface.

#include <signal.h>

#include <cstdint>

namespace zuza {

class AsyncIO {
 public:
  // The notification routine the handle gives the C library.
  using CompletionRoutine = void (*)(union sigval);

  virtual void OnRequestIssued(uintptr_t request_id, int fd, CompletionRoutine routine) = 0;
  virtual void OnRequestCompleted(uintptr_t request_id) = 0;

 protected:
  ~AsyncIO() = default;
};

}  // namespace zuza
