#include "diskio/async_file_handle.h"

#include <aio.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/log.h"
#include "files/thread_io_stats.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

enum class IoDirection : int32_t { kNotCounted = 0, kRead = 1, kWrite = 2 };

// One request, from submission to completion; its address is the request id
// the context sees. The completion frees it.
struct AsyncOperation {
  AsyncIO* context;
  IoResult* result;
  bool started = true;  // the kernel accepted the request
  aiocb controlBlock{};
  IoDirection direction;
  uint64_t thread;  // the submitter, whose meter counts the bytes
};

uintptr_t RequestId(const AsyncOperation& operation) {
  return reinterpret_cast<uintptr_t>(&operation);
}

// On a notification thread, or on the submitting thread right after a failed
// submission, while errno still holds its error.
void CompleteOperation(union sigval value) {
  std::unique_ptr<AsyncOperation> operation(static_cast<AsyncOperation*>(value.sival_ptr));
  IoResult outcome{errno, 0};
  if (operation->started) {
    outcome.error = aio_error(&operation->controlBlock);
    if (outcome.error == 0) {
      // Never more than the request's count, which fits.
      outcome.bytes = static_cast<uint32_t>(aio_return(&operation->controlBlock));
      if (outcome.bytes != 0 && operation->direction != IoDirection::kNotCounted) {
        bool write = operation->direction == IoDirection::kWrite;
        ThreadIoStatsRegistry::Get().FindOrCreate(operation->thread).speedMeter.Add(
            write ? outcome.bytes : 0, write ? 0 : outcome.bytes);
      }
    }
  }
  *operation->result = outcome;
  operation->context->OnRequestCompleted(RequestId(*operation));
}

}  // namespace

AsyncFileHandle::AsyncFileHandle(std::string path, AsyncIO& context)
    : FileHandle(std::move(path)), asyncIo(&context) {}

uint32_t AsyncFileHandle::ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) {
  return Submit(false, buffer.data(), buffer.size(), offset, result);
}

uint32_t AsyncFileHandle::WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  // The C library's control block is shared by both directions; a write only
  // reads the buffer.
  return Submit(true, const_cast<uint8_t*>(data.data()), data.size(), offset, result);
}

uint32_t AsyncFileHandle::Submit(bool write, void* buffer, size_t count, uint64_t offset,
                                 IoResult* result) {
  FATAL_ASSERT(result);
  auto* operation = new AsyncOperation{
      .context = asyncIo,
      .result = result,
      .direction = noIoAccounting ? IoDirection::kNotCounted
                   : write        ? IoDirection::kWrite
                                  : IoDirection::kRead,
      .thread = CurrentThreadId(),
  };
  // No lock and no test of the descriptor: a closed handle's -1 fails with
  // EBADF, at submission or at completion.
  int descriptor = fd.Get();
  aiocb& block = operation->controlBlock;
  block.aio_fildes = descriptor;
  block.aio_buf = buffer;
  block.aio_nbytes = TransferSize(count);
  block.aio_offset = static_cast<off_t>(offset);
  block.aio_sigevent.sigev_notify = SIGEV_THREAD;
  block.aio_sigevent.sigev_notify_function = CompleteOperation;
  block.aio_sigevent.sigev_value.sival_ptr = operation;
  asyncIo->OnRequestIssued(RequestId(*operation), descriptor, CompleteOperation);
  if ((write ? aio_write(&block) : aio_read(&block)) != 0) {
    operation->started = false;
    lastError = errno;
    CompleteOperation(block.aio_sigevent.sigev_value);
  }
  return static_cast<uint32_t>(lastError.load());
}

void AsyncFileHandle::CancelIo() {
  // What it could not cancel still completes; nothing to report here.
  aio_cancel(fd.Get(), nullptr);
}

}  // namespace zuza
