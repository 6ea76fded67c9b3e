#pragma once
// The share-files kinds of transfer job: a chosen set of files and folders
// handed from this device to others through a link, without becoming part
// of a synchronised folder.
//
// MasterShareFilesJob (kind 4) is the sending side: a source whose expiry it
// computes itself (default "share_file_ttl" days, at most 1000 days, counted
// from its first commit), named after its paths, that ends in EXPIRED where
// a plain source would complete. SlaveShareFilesJob (kind 5) is a receiver
// that downloads into a destination folder through a virtual files
// controller, each received entry placed below the destination. Neither
// reads a status file, and neither removes files when it finishes: the
// shared and the received files stay; both keep their files controller in
// every state.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <string>

#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/slave_transfer_job.h"

namespace zuza {

class MasterShareFilesJob : public MasterTransferJob {
 public:
  // The longest life a sending job can be given: 1000 days.
  static constexpr int64_t kMaxExpirationSeconds = 86'400'000;

  // Expires "share_file_ttl" days from now.
  MasterShareFilesJob(const RunContext& creator, std::shared_ptr<FolderKey> key);

  TransferJobType GetKind() const override { return TransferJobType::kMasterShareFiles; }
  // Below zero: the default life; cut to kMaxExpirationSeconds; 0: never.
  // Counted from the commit entry's time once the job has one, and then the
  // commit is published again with the new expiration.
  void SetExpiration(int64_t seconds) override;
  // The display name ("Empty", the first item's name, or "%s and %lu more"),
  // the source's start, then the working directory: the parent folder of
  // the first path.
  void BeginJob() override;
  // The top-level items below the working directory, relative to it;
  // service entries and items elsewhere are left out.
  TopLevelPaths GetTopLevelPaths() override;
  void Finish(TransferJobState state) override;
  // Ends in EXPIRED, with no finish time.
  void MarkCompleted() override { Finish(TransferJobState::kExpired); }
  // No status file: done at once.
  bool ReadStatus() override { return true; }
  // A device the job is shared with joins the share recipients.
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                   const ByteVector& certificate_name, bool encrypted_peer) override;

 protected:
  bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                  std::span<const CoreListenerEntry> listeners) override;
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override;
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override;
  void OnSettingsLoaded() override;
  bool CleansUpOnFinish() const override { return false; }
  void OnFileModified(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) override;

 private:
  void UpdateWorkingDir();
};

class SlaveShareFilesJob : public SlaveTransferJob {
 public:
  SlaveShareFilesJob(const RunContext& creator, std::shared_ptr<FolderKey> key, std::string destination);

  TransferJobType GetKind() const override { return TransferJobType::kSlaveShareFiles; }
  // Once finished and ever connected, the transfer's own detailed code
  // instead of "no peers".
  TransferStatusCode GetTransferStatus() const override;
  void Finish(TransferJobState state) override;
  bool ReadStatus() override { return true; }
  void ScheduleReadStatus(const char* /*reason*/) override {}
  // Binds an entry not yet bound to an absolute place to the destination
  // joined with its path below the folder root. A path with an empty, "."
  // or ".." component, or below a symbolic link inside the destination,
  // would lead elsewhere: such an entry is not placed, and false tells the
  // caller not to download it. True for an entry placed or bound already.
  bool PlaceInDestination(VavoFileEntry* entry);

 protected:
  // The destination must be usable (CheckFolderPath): otherwise its error is
  // recorded in the folder-path scope and the job stays uninitialised.
  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners) override;
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override;
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override;
  // The destination becomes the controller's disk path.
  void OnFilesControllerInitialized(VavoFilesController* controller) override;
  void OnSettingsLoaded() override;
  bool CleansUpOnFinish() const override { return false; }
  void OnFileWantsDownload(VavoFileEntry* entry) override;
  void OnRemoteFileRemoved(VavoFileEntry* entry) override;
  // A peer's new or changed entry, before it joins the tree and before any
  // disk work for it (a folder is made at once, without a download).
  void OnGotNewFilesFromRemote(VavoFileEntry* entry) override;
  void OnFileModified(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) override;
};

}  // namespace zuza
