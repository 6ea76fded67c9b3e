// Entries that peers send: a batch's signatures are checked on a worker, the
// batches are applied in the order they arrived through file-entry jobs (an
// entry whose signature fails is refused alone), and a peer's report of a
// bad signature on one of our entries is answered.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/sockaddr.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/scheduled_job.h"
#include "file_jobs/verify_file_signature_message.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/worker_pool.h"
#include "peers/vavo_peer.h"

namespace zuza {

void VavoFilesController::OnRemoteFiles(std::vector<VavoFileEntry> entries, std::shared_ptr<VavoPeer> peer,
                                        const SockAddr& address) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The owner forwards entries only once told the folder is initialised: the
  // tree is not loaded before, and jobs would race the loader.
  if (!LOG_ASSERT(initialised_)) return;
  LogLine("FC[%O]: got %d files from remote (%A)", GetLogKey(), static_cast<int32_t>(entries.size()), &address);
  ScheduleCheckMutex("files from remote");
  if (entries.empty()) return;
  remote_files_seen_ = true;
  auto batch = std::make_shared<VerifyFilesInfo>();
  batch->peer = std::move(peer);
  batch->entries = std::move(entries);
  remote_batches_.push_back(batch);

  Worker::JobPtr job(new VerifyFileSignatureMessage(shared_from_this(), batch, folder_key_));
  job->SetActivity(Worker::Job::kMergingTree, activity_monitor_.lock());
  if (std::shared_ptr<WorkerPool> pool = run_context_->worker_pool())
    pool->AddJob(job, pool->GetDefaultCompletionQueue());
  // A batch that no job checks would hold every later one back for good;
  // the peer offers its entries again in a later merge.
  if (job) remote_batches_.remove(batch);
}

void VavoFilesController::DrainRemoteBatches() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (stopped_ || drain_running_ || remote_batches_.empty() || file_entry_jobs >= kMaxFileEntryJobs) return;
  while (!remote_batches_.empty()) {
    // Strictly in arrival order: a later batch checked first waits.
    if (!remote_batches_.front()->done) break;
    const std::shared_ptr<VerifyFilesInfo> batch = std::move(remote_batches_.front());
    remote_batches_.pop_front();
    taken_in_.Note(batch->entries.size());
    // Jobs that end while theirs are queued must not drain again: the
    // batches behind this one would overtake the rest of it.
    drain_running_ = true;
    for (size_t i = 0; i < batch->entries.size(); ++i) {
      VavoFileEntry& entry = batch->entries[i];
      // An entry whose signature failed is refused alone (its check logged
      // it): the others of its batch are applied, or a batch that always
      // carries it would never deliver them.
      if (i < batch->signature_ok.size() && !batch->signature_ok[i]) {
        listener_->OnBadFileSignature(batch->peer, entry);
        continue;
      }
      if (EntryJobPtr job = CreateFileEntryJob(*this, &entry, batch->peer, nullptr))
        QueueEntryJob(Worker::Job::kMergingTree, std::move(job), QueueOptions());
    }
    drain_running_ = false;
  }
  if (remote_indexing_end_pending_) {
    remote_indexing_end_pending_ = false;
    if (file_entry_jobs == 0 && remote_batches_.empty()) FinishRemoteIndexing();
  }
}

void VavoFilesController::OnFileEntryJobFinished() {
  // A job deleted off the core thread (a pool that stops) reports here too.
  CoreLock lock;
  --file_entry_jobs;
  ended_entry_jobs_.Note(1);
  ended_entry_jobs_.ReleaseIfBurst();
  DrainRemoteBatches();
  if (!LOG_ASSERT(file_entry_jobs >= 0)) return;
  if (file_entry_jobs != 0 || !remote_batches_.empty()) return;
  // A job of the batch being queued ended at once: the rest of that batch
  // is still to come, and the drain reports the end once it has queued it.
  if (drain_running_) {
    remote_indexing_end_pending_ = true;
    return;
  }
  FinishRemoteIndexing();
}

void VavoFilesController::FinishRemoteIndexing() {
  remote_indexing_ = false;
  taken_in_.ReleaseIfBurst();
  listener_->OnRemoteIndexingFinished();
}

void VavoFilesController::OnStateVavoFinished() {
  ZUZA_DCHECK_CORE_LOCKED();
  remote_files_seen_ = false;
  if (!LOG_ASSERT(file_entry_jobs >= 0)) return;
  if (file_entry_jobs == 0 && remote_batches_.empty()) remote_indexing_ = false;
}

void VavoFilesController::OnBadSignatureReport(const std::shared_ptr<VavoPeer>& peer, std::string_view path) {
  const unsigned short_id = peer ? peer->GetPeerID().ShortId() : 0;
  VavoFileEntry* entry = path.empty() ? nullptr : FindEntry(path);
  if (!entry) {
    const std::string text(path);
    LogLine("FC[%O]: [%04X] got bad signature for file \"%s\" - ignore, path not found", GetLogKey(), short_id,
            text.c_str());
    return;
  }
  LogLine("FC[%O]: [%04X] got bad signature for file %O", GetLogKey(), short_id, entry->GetPathFmt().get());
  if (!folder_key_ || !entry->IsOwner(*folder_key_)) {
    LogLine("FC[%O]: [%04X] got bad signature for file %O - ignore, I'm not an owner", GetLogKey(), short_id,
            entry->GetPathFmt().get());
    return;
  }
  if (folder_key_->VerifyEntrySignature(SignedFileEntry(*entry))) {
    LogLine("FC[%O]: [%04X] got bad signature for file %O - ignore, signature is valid", GetLogKey(), short_id,
            entry->GetPathFmt().get());
    return;
  }
  if (entry->IsCreated(false) && !entry->IsPresentLocally(false)) {
    DropEntry(entry);
    return;
  }
  // The new signature must reach the database like any local change.
  if (SignEntry(entry, true)) MarkChangedAndSave();
}

}  // namespace zuza
