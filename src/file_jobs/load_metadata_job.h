#pragma once
// LoadMetadataJob: reads a file's piece metadata that the folder's metadata
// store does not hold in memory from the folder's database. The torrent that
// loads its metadata queues it when the store answers that the bytes must be
// read from the database; the job fills the shared buffer and calls the
// torrent's completion.
//
// It runs on the folder's root, in the most urgent queue class, with the
// database's drive id, on the first worker of the drive's pool: the reads of
// one drive run one after another.
//
// The torrent lives in a library above this one; what the job needs of it is
// the reference it keeps while it exists, through the Requester the torrent
// side supplies. The reference keeps the torrent from being deleted, so the
// completion may use it.
//
// Threads: built, set up and completed on the core thread under the core
// lock; Perform reads the database on a disk worker and touches only the
// job's own fields. The reference is given back under the core lock,
// whichever thread destroys the job.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/bytevector.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class LoadMetadataJob final : public BaseEntryJob {
 public:
  // The object that asked, as the job refers to it.
  class Requester {
   public:
    virtual ~Requester() = default;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
  };

  // key: the file hash, or for partial metadata the digest of the entry's
  // path; ident: the signature of the entry version partial metadata belongs
  // to (unused otherwise). Takes one reference on file.
  LoadMetadataJob(std::unique_ptr<Requester> file, ByteVector key, ByteVector ident, bool partial,
                  std::shared_ptr<ByteVector> result, std::function<void()> done);
  ~LoadMetadataJob() override;

  const char* GetTypeName() const override { return "LoadMetadataJob"; }
  int32_t GetQueueClass() const override { return 3; }
  int64_t GetWorkerHint() const override { return 0; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  std::unique_ptr<Requester> file;
  ByteVector key;
  ByteVector ident;
  bool partial;
  // Receives the stored bytes; empty when there are none.
  std::shared_ptr<ByteVector> result;
  // Called by Complete; may be empty.
  std::function<void()> done;
};

}  // namespace zuza
