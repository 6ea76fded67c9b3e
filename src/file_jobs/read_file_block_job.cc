#include "file_jobs/read_file_block_job.h"

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/log.h"
#include "core/run_context.h"
#include "diskio/async_file_handle.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"
#include "files/disk_buffer.h"
#include "files/open_vavo_handle.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "jobs/job_activity_report.h"

namespace zuza {

namespace {

// A handle reports no error for a read that simply found less data.
constexpr int32_t kNoSuchData = 2;

}  // namespace

ReadFilePieceJob::Context::Context(ReadFilePieceCallback callback_in, uint64_t length)
    : piece_length(length), callback(std::move(callback_in)) {}

ReadFilePieceJob::Context::~Context() {
  // The handle closes before the lock it was opened under goes.
  if (handle) handle->Close();
}

void ReadFilePieceJob::Context::OnOppLockBroken(OppLock*) {
  if (handle) handle->Close();
}

ReadFilePieceJob::ReadFilePieceJob(std::string_view path, uint64_t piece_length, ReadFilePieceCallback callback,
                                   FilesControllerAccess& controller)
    : TridentJob(controller, path),
      context(std::make_unique<Context>(std::move(callback), piece_length)),
      async_io(controller.UseAsyncIo()),
      description_(DescribeJobWithOffset(std::string(path), 0)) {
  FATAL_ASSERT(piece_length != 0);
  const std::shared_ptr<DiskIO> disk_io = services ? services->disk_io() : nullptr;
  if (async_io && disk_io) {
    context->handle = std::make_shared<AsyncFileHandle>(std::string(path), *disk_io);
  } else {
    async_io = false;
    context->handle = OpenVavoHandle(std::string(path), VavoHandleKind::kFile);
  }
  SetActivity(kReadFromDisk, controller.GetActivityMonitor());
}

ReadFilePieceJob::ReadFilePieceJob(ReadFilePieceJob& previous)
    : TridentJob(static_cast<const TridentJob&>(previous)),
      context(std::move(previous.context)),
      async_io(previous.async_io),
      description_(DescribeJobWithOffset(context->handle->path, static_cast<int64_t>(context->offset))) {
  // The phases start afresh; only the target and the services carry over.
  state = 0;
  aborted = false;
  first_completion_queue = -1;
  if (previous.controller) SetActivity(kReadFromDisk, previous.controller->GetActivityMonitor());
}

ReadFilePieceJob::~ReadFilePieceJob() {
  if (context) {
    // Dropped before its completion: the creator still hears once.
    std::unique_ptr<Context> owned = std::move(context);
    if (owned->callback) owned->callback(0, nullptr, ByteVector(), 0);
  }
  data.reset();
}

std::unique_ptr<ReadFilePieceJob> ReadFilePieceJob::MakeNextPiece(ReadFilePieceJob& previous) {
  return std::unique_ptr<ReadFilePieceJob>(new ReadFilePieceJob(previous));
}

uint64_t ReadFilePieceJob::CurrentLength() const {
  if (context->offset >= context->file_size) return 0;
  const uint64_t left = context->file_size - context->offset;
  return left < context->piece_length ? left : context->piece_length;
}

JobState ReadFilePieceJob::SetupPhase(FilesControllerAccess*) {
  return JobState::kPerformDisk;
}

int32_t ReadFilePieceJob::GetDiskPriority(FilesControllerAccess*, const RunContext&) {
  return 1;
}

bool ReadFilePieceJob::OpenFile(FilesControllerAccess* controller) {
  VavoHandle& handle = *context->handle;
  if (handle.IsOpen()) return true;
  context->opp_lock = CreateOppLock(handle.path, context.get());
  if (const uint32_t error = context->opp_lock->error; error != 0) {
    context->error = static_cast<int32_t>(error);
    LogLine("FC[%O]: ReadFilePieceJob: failed to obtain opp lock for file \"%s\" - %u", controller->GetLogKey(),
            handle.path.c_str(), error);
    return false;
  }
  // The lock's listener may close the handle from another thread.
  if (context->opp_lock->RequiresHandleLocking()) handle.EnableLocking();
  OpenOptions options;
  options.direct =
      controller->GetRunContext()->main_settings()->unbuffered_io.load(std::memory_order_relaxed) != 0;
  if (handle.Open(OpenMode::kRead, options)) {
    const int64_t size = handle.GetSize(nullptr);
    context->file_size = size > 0 ? static_cast<uint64_t>(size) : 0;
    return true;
  }
  const int32_t error = handle.lastError.load();
  context->error = error != 0 ? error : kNoSuchData;
  LogLine("FC[%O]: Unable to open file \"%s\" - %u", controller->GetLogKey(), handle.path.c_str(),
          static_cast<uint32_t>(context->error));
  return false;
}

JobState ReadFilePieceJob::WithoutRequest(JobState next) {
  // The disk worker holds an asynchronous job until its request is over;
  // with none in flight it is over now.
  if (async_io) SetAsyncDone(true);
  return next;
}

JobState ReadFilePieceJob::DiskPhase(FilesControllerAccess* controller) {
  if (!OpenFile(controller)) return WithoutRequest(JobState::kComplete);
  const uint64_t length = CurrentLength();
  data = DiskBuffer::Allocate(length);
  bytes_read = 0;
  io_ = IoResult{};
  if (length == 0) return WithoutRequest(AsyncIoPhase(controller));
  if (!data->data()) {
    context->error = ENOMEM;
    data.reset();
    LogLine("FC[%O]: Unable to read from file \"%s\" (%Lu %Lu) - %d", controller->GetLogKey(),
            context->handle->path.c_str(), context->offset, length, context->error);
    return WithoutRequest(JobState::kComplete);
  }
  const std::span<uint8_t> target(data->data(), data->Capacity());
  if (async_io) {
    // The disk-I/O service resumes the job through AsyncIoPhase.
    context->handle->ReadAt(target, context->offset, &io_);
    return JobState::kSkip;
  }
  bytes_read = context->handle->ReadAt(target, context->offset, &io_);
  return AsyncIoPhase(controller);
}

JobState ReadFilePieceJob::AsyncIoPhase(FilesControllerAccess* controller) {
  if (context->error != 0) return JobState::kComplete;
  if (async_io) bytes_read = io_.bytes;
  const uint64_t length = data ? data->size() : 0;
  if (bytes_read >= length) return JobState::kPerform;
  int32_t error = io_.error != 0 ? io_.error : context->handle->lastError.load();
  if (error == 0) error = kNoSuchData;
  context->error = error;
  LogLine("FC[%O]: Unable to read from file \"%s\" (%Lu %Lu) - %d", controller->GetLogKey(),
          context->handle->path.c_str(), context->offset, length, error);
  data.reset();
  return JobState::kComplete;
}

JobState ReadFilePieceJob::WorkerPhase(FilesControllerAccess* controller) {
  // The job keeps its read_from_disk activity: the monitor never replaces
  // an activity once set, and a change on every block would only be logged.
  std::unique_ptr<BaseHash> hasher = controller->GetFolderKey()->GetHashProvider().NewPieceHasher();
  const std::span<uint8_t> block = data ? data->Payload() : std::span<uint8_t>();
  hasher->Update(block.data(), block.size());
  hash = hasher->Final();
  return JobState::kComplete;
}

void ReadFilePieceJob::Complete(FilesControllerAccess* controller) {
  if (aborted) {
    // A pool needed for the block was gone: the block is not there.
    data.reset();
    hash = ByteVector();
  }
  const bool more = context->callback(context->offset, data, hash, context->error);
  data.reset();
  if (!more || aborted || context->error != 0 || !controller) {
    context.reset();
    return;
  }
  context->offset += context->piece_length;
  std::unique_ptr<ReadFilePieceJob> next = MakeNextPiece(*this);
  controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(next.release()));
}

bool ReadLocalCopy(FilesControllerAccess& controller, const std::string& path, const ByteVector& hash,
                   uint64_t block_size, ReadFilePieceCallback callback) {
  const std::string archive = controller.GetPrefsFolderName() + "/Archive/";
  std::string local;
  if (path.starts_with(archive)) {
    local = controller.GetAbsolutePath(path);
  } else {
    const VavoFileEntry* entry = controller.FindEntry(path);
    if (!entry || !entry->IsPresentLocally(true) || entry->file_hash.ToBytes() != hash) return false;
    local = entry->GetDiskPath();
  }
  // The job answers the callback from here on, also when it is dropped.
  auto read = std::make_unique<ReadFilePieceJob>(local, block_size, std::move(callback), controller);
  controller.QueueJobNormal(FilesControllerAccess::EntryJobPtr(read.release()));
  return true;
}

}  // namespace zuza
