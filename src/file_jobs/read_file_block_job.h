#pragma once
// ReadFilePieceJob: reads a local file of the folder from its start in
// blocks of one fixed length, hashes each block with the folder's piece
// hasher and hands it to its creator's callback, whose answer says whether
// the next block is wanted. Each block is one job; its completion queues
// the successor, which carries on with the same open file, lock and
// callback (the Context). The global file storage reads a found local copy
// this way.
//
// Phases: setup on the core thread, the read on a disk worker (by an
// asynchronous request when the folder uses asynchronous I/O), the hashing
// on a worker-pool thread, the callback on the core thread.
//
// The callback is answered exactly once per job that owns the context: with
// the block (offset, data, hash, error 0), with a failure (no data, the
// system error), or, for a job dropped before its completion (outdated,
// controller stopped), with (0, no data, no hash, 0), so the creator is
// never left waiting. The creator must answer false at the latest for the
// block that ends at the file's end.
//
// Threads: the context is touched by one phase of one job at a time; the
// successor is queued only from the completion. The lock's listener may
// close the handle from the lock's own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "file_jobs/trident_job.h"
#include "files/opp_lock.h"
#include "files/vavo_handle.h"

namespace zuza {

class DiskBuffer;

// (offset, block, block hash, error) -> whether the next block is wanted.
// Runs on the core thread.
using ReadFilePieceCallback =
    std::function<bool(uint64_t offset, std::shared_ptr<DiskBuffer> data, const ByteVector& hash, int32_t error)>;

class ReadFilePieceJob final : public TridentJob {
 public:
  // What travels from block to block.
  class Context final : public OppLockListener {
   public:
    Context(ReadFilePieceCallback callback, uint64_t piece_length);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Closes the handle: another program wants the file.
    void OnOppLockBroken(OppLock* lock) override;

    // Where the current block starts.
    uint64_t offset = 0;
    // Read when the file is opened.
    uint64_t file_size = 0;
    const uint64_t piece_length;
    // 0 until a step fails; then the system error (2 when none was told).
    int32_t error = 0;
    std::shared_ptr<OppLock> opp_lock;
    // Made by the first job, opened by its disk phase.
    std::shared_ptr<VavoHandle> handle;
    ReadFilePieceCallback callback;
  };

  // The first block of the file at the absolute path, which lies in the
  // controller's folder. piece_length must not be 0. Queue it with
  // VavoFilesController::QueueJobNormal.
  ReadFilePieceJob(std::string_view path, uint64_t piece_length, ReadFilePieceCallback callback,
                   FilesControllerAccess& controller);
  // Answers the callback as described above when the job still owns the
  // context.
  ~ReadFilePieceJob() override;

  // The successor of previous, which gives up its context.
  static std::unique_ptr<ReadFilePieceJob> MakeNextPiece(ReadFilePieceJob& previous);

  const char* GetTypeName() const override { return "ReadFilePieceJob"; }
  // Reading file data.
  int32_t GetIoKind() const override { return 4; }
  bool IsAsync() const override { return async_io; }
  std::string GetDescription() const override { return description_; }
  int32_t GetQueueClass() const override { return 2; }

  JobState SetupPhase(FilesControllerAccess* controller) override;
  JobState DiskPhase(FilesControllerAccess* controller) override;
  JobState AsyncIoPhase(FilesControllerAccess* controller) override;
  JobState WorkerPhase(FilesControllerAccess* controller) override;
  int32_t GetDiskPriority(FilesControllerAccess* controller, const RunContext& services) override;
  void Complete(FilesControllerAccess* controller) override;

  // Disk worker: takes the lock and opens the handle once; false (error
  // set, logged) when either fails.
  bool OpenFile(FilesControllerAccess* controller);

  // The current block; empty between blocks and after a failed read.
  std::shared_ptr<DiskBuffer> data;
  ByteVector hash;
  // Null once handed on or finished.
  std::unique_ptr<Context> context;
  uint32_t bytes_read = 0;
  // Asynchronous I/O is on and supported in the folder, at construction.
  bool async_io = false;

 private:
  // For MakeNextPiece.
  explicit ReadFilePieceJob(ReadFilePieceJob& previous);

  // The length of the current block: the piece length, cut at the file's
  // end (0 from the end on).
  uint64_t CurrentLength() const;
  // Disk phase: the job ends without a request in flight.
  JobState WithoutRequest(JobState next);

  // Where an asynchronous read leaves its outcome.
  IoResult io_;
  // Fixed at construction: the activity monitor reads it from its own
  // thread.
  std::string description_;
};

// Reads the copy of the content with the hash at path (relative to the
// controller's root) through ReadFilePieceJobs of block_size bytes each,
// which answer callback from then on. Archived copies are taken as they are;
// any other path must be an entry present locally whose content has the
// hash. false, with callback not called, when it is not. Core thread.
bool ReadLocalCopy(FilesControllerAccess& controller, const std::string& path, const ByteVector& hash,
                   uint64_t block_size, ReadFilePieceCallback callback);

}  // namespace zuza
