#include "diskio/async_file_handle.h"

#include <aio.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#ifdef __SANITIZE_THREAD__
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#endif

#include "base/log.h"
#include "base/no_destructor.h"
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

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer knows only the threads it saw made: the C library starts
// its notification threads internally, and the sanitizer crashes on the
// first access our code makes on one. In that build requests ask for no
// notification, and one thread of the program waits for them all with
// aio_suspend and completes each as it ends.
class CompletionThread {
 public:
  // Never destroyed: requests may still end while the process exits. The
  // first call comes before the first request.
  static CompletionThread& Get() {
    static NoDestructor<CompletionThread> thread;
    return *thread;
  }

  void Watch(AsyncOperation* operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A forked child inherits neither the thread nor the parent's requests,
    // and the parent's thread may have been waiting on the condition.
    if (owner_ != getpid()) {
      submitted_.clear();
      submitted_signal_ = new std::condition_variable;
      std::thread([this, signal = submitted_signal_] { Run(*signal); }).detach();
      owner_ = getpid();
    }
    submitted_.push_back(operation);
    submitted_signal_->notify_one();
  }

 private:
  friend class NoDestructor<CompletionThread>;

  // The C library's helper threads, which do the reads and writes, are
  // unknown to the sanitizer too, and one that starts another crashes it:
  // the new thread's memory is allocated on the unknown one. A helper starts
  // another only while fewer than the configured count run, which with a
  // count of one is never: the one helper is always started by a submitter,
  // a thread the sanitizer knows.
  CompletionThread() {
    aioinit settings{};
    settings.aio_threads = 1;
    settings.aio_num = 64;
    aio_init(&settings);
  }

  // Requests submitted while the others are waited for join the wait at
  // the next pass: a pass ends when one of them ends, or after a
  // millisecond.
  void Run(std::condition_variable& submitted) {
    constexpr timespec kPass{.tv_sec = 0, .tv_nsec = 1000 * 1000};
    std::vector<AsyncOperation*> watched;
    std::vector<const aiocb*> blocks;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        submitted.wait(lock, [&] { return !watched.empty() || !submitted_.empty(); });
        watched.insert(watched.end(), submitted_.begin(), submitted_.end());
        submitted_.clear();
      }
      blocks.clear();
      for (AsyncOperation* operation : watched) blocks.push_back(&operation->controlBlock);
      // An interruption or the end of the pass only means another pass.
      aio_suspend(blocks.data(), static_cast<int>(blocks.size()), &kPass);
      const auto ended = std::stable_partition(watched.begin(), watched.end(), [](AsyncOperation* operation) {
        return aio_error(&operation->controlBlock) == EINPROGRESS;
      });
      const std::vector<AsyncOperation*> completed(ended, watched.end());
      watched.erase(ended, watched.end());
      for (AsyncOperation* operation : completed) CompleteOperation(sigval{.sival_ptr = operation});
    }
  }

  std::mutex mutex_;
  pid_t owner_ = 0;  // the process whose thread runs; guarded by mutex_
  // The running thread's; each process makes its own and never frees it.
  std::condition_variable* submitted_signal_ = nullptr;  // guarded by mutex_
  std::vector<AsyncOperation*> submitted_;  // not yet watched; guarded by mutex_
};
#endif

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
#ifdef __SANITIZE_THREAD__
  block.aio_sigevent.sigev_notify = SIGEV_NONE;
#else
  block.aio_sigevent.sigev_notify = SIGEV_THREAD;
  block.aio_sigevent.sigev_notify_function = CompleteOperation;
#endif
  block.aio_sigevent.sigev_value.sival_ptr = operation;
  asyncIo->OnRequestIssued(RequestId(*operation), descriptor, CompleteOperation);
#ifdef __SANITIZE_THREAD__
  CompletionThread& completion = CompletionThread::Get();
#endif
  if ((write ? aio_write(&block) : aio_read(&block)) != 0) {
    operation->started = false;
    lastError = errno;
    CompleteOperation(block.aio_sigevent.sigev_value);
  }
#ifdef __SANITIZE_THREAD__
  else {
    completion.Watch(operation);
  }
#endif
  return static_cast<uint32_t>(lastError.load());
}

void AsyncFileHandle::CancelIo() {
  // What it could not cancel still completes; nothing to report here.
  aio_cancel(fd.Get(), nullptr);
}

}  // namespace zuza
