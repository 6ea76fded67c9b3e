#pragma once
// BaseTransfer: one shared folder or agent transfer job, the owner of what the
// folder's state, errors and warnings read: its key, its own settings under
// the creator's store, its listeners, its files controller, its peer records,
// the table of what the peers hold of its files, and its folder state.
// Folder kinds and transfer jobs derive from it.
//
// Ownership: the transfer owns its run context (a copy of the creator's whose
// settings are the transfer's own store), its listener list, its tasks, its
// availability table and its folder state; the key, files controller and
// peers are shared.
// Threads: the core message thread, under the core lock; no lock of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "core/core_listeners.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "core/tag_map.h"
#include "entries/vavo_peer.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "platform/vavo_error.h"
#include "settings/transfer_settings.h"

namespace zuza {

class BencodedDict;
class FolderState;
struct FolderCreateParams;
struct FolderLink;

class BaseTransfer {
 public:
  enum class TransferType : int32_t { kFolder = 0, kTransferJob = 1, kAgentJob = 2 };

  // key may be empty (a folder still waiting for its key).
  BaseTransfer(const RunContext& creator, std::shared_ptr<FolderKey> key);
  virtual ~BaseTransfer();
  BaseTransfer(const BaseTransfer&) = delete;
  BaseTransfer& operator=(const BaseTransfer&) = delete;

  virtual TransferType GetTransferType() const = 0;
  // Every transfer job of the management agent, not folders.
  bool IsTransferJob() const { return GetTransferType() != TransferType::kFolder; }
  // Kept out of the history and the user's lists: service folders, and a
  // folder waiting for its removal.
  virtual bool IsHidden() const { return IsPendingDelete(); }
  // What the user sees as the transfer's name: a folder's path; a transfer
  // job answers its user-interface name.
  virtual std::string GetDisplayName() const { return GetPath(); }
  // A transfer job's "job_type" (4: a master share-files job); empty for
  // folders.
  virtual std::optional<int32_t> GetJobType() const;
  // Whether the folder waits for its removal; never for a job.
  virtual bool IsPendingDelete() const;
  // A transfer job's TransferJobState (11: EXPIRED); empty for folders.
  virtual std::optional<int32_t> GetJobState() const;

  // The transfer's 64-bit id ("folder_id" of a folder).
  uint64_t GetId() const { return id_; }
  void SetId(uint64_t id) { id_ = id; }
  // A folder's path as stored; a transfer job's local path, which may be
  // empty.
  const std::string& GetPath() const { return path_; }
  void SetPath(std::string path) { path_ = std::move(path); }

  const std::shared_ptr<FolderKey>& GetKey() const { return key_; }
  // What "%O" prints for the folder: its key, or the stub without one.
  const StringSerializable& GetLogKey() const;
  const std::shared_ptr<TransferSettings>& GetSettings() const { return run_context_->settings(); }
  const std::shared_ptr<RunContext>& GetRunContext() const { return run_context_; }
  CoreListenerList& GetListeners() { return listeners_; }
  // The own list's registration and removal, under the global list's rules.
  bool AddListener(const CoreListenerEntry& entry) { return listeners_.Add(entry); }
  bool RemoveListener(VavoCoreListener* listener) { return listeners_.Remove(listener); }

  // The text the creator gave the folder to show beside it.
  const std::string& GetDisplayText() const { return display_text_; }
  void SetDisplayText(std::string text) { display_text_ = std::move(text); }
  // The key's share id; empty without a key.
  const ByteVector& GetShareId() const;
  // Has a key whose share id is the bytes.
  bool HasShareId(std::span<const uint8_t> share_id) const;
  // Orders the manager's lists, highest first.
  int32_t GetPriority() const { return priority_; }
  void SetPriority(int32_t priority) { priority_ = priority; }
  // The kind of folder object the manager made ("folder_type": 0 a sync
  // folder, 1 the my-devices folder, 3 a folder of an agent job).
  int32_t GetFolderType() const { return folder_type_; }
  void SetFolderType(int32_t type) { folder_type_ = type; }
  // A folder derived from an origin folder in this process, under a device
  // id of its own.
  bool IsInProcessCopy() const { return in_process_copy_; }
  bool IsArchive() const { return archive_; }
  void SetArchive(bool archive) { archive_ = archive; }
  // Lies inside another folder, or holds one.
  bool IsNested() const { return nested_; }
  void SetNested(bool nested) { nested_ = nested; }
  // The mode the files controller reports (0 read/write, 1 read-only, 2 to
  // 4 special folders); none without a controller.
  std::optional<int32_t> GetFolderMode() const;
  // A share-files job that expired longer ago than its
  // "keep_expired_transfer_days"; never a folder or another job.
  virtual bool IsExpired() const { return false; }

  // What the manager's registry asks of a folder object it made; the folder
  // kinds implement them. The three initialisations leave their outcome in
  // the folder state's last error code: a transfer that is no folder reports
  // SE_SM_INVALID_FOLDER_TYPE.
  virtual void InitWithKey(const std::string& canonical_path, const FolderCreateParams& params,
                           bool secret_generated);
  virtual void InitManaged(const std::string& canonical_path, const FolderCreateParams& params);
  virtual void InitFromLink(const std::string& path, const FolderLink& link, bool force, bool link_option);
  virtual void ApplySettings(const BencodedDict& settings);
  // The text of a share-files job; nothing for other transfers.
  virtual void UpdateText(std::string_view text);
  // Flags the folder as an in-process copy of the origin; folder kinds
  // also keep its transports in the process.
  virtual void MakeInProcessCopy(const BaseTransfer& origin);
  // Refused (SE_OPERATION_DENIED) for archive folders and for transfers
  // that are no sync folder.
  virtual VAVO_ERROR SetSelectiveVavoMode(bool on);
  // Tells the own listeners OnTransferRemoved (with from_all_devices) and
  // answers whether the transfer may go now.
  virtual bool Remove(bool from_all_devices, bool delete_files);

  // The manager's agent tags changed. Folder kinds check their tag
  // conditions; other transfers have none.
  virtual void OnAgentTagsChanged(const TagMap& /*tags*/) {}

  // Empty until the folder has made its controller.
  const std::shared_ptr<VavoFilesController>& GetFilesController() const { return files_controller_; }
  void SetFilesController(std::shared_ptr<VavoFilesController> controller);

  // In the order they were added.
  const std::vector<std::shared_ptr<VavoPeer>>& GetPeers() const { return peers_; }
  void AddPeer(std::shared_ptr<VavoPeer> peer);

  // A peer's report of one file, from the piece engine: have pieces and,
  // when known, their bitfield of (total + 7) / 8 bytes or more. Goes into
  // the controller's availability table (by peer slot and entry serial)
  // with the digest prefix of the bitfield, sets the entry's remote-copy
  // flags from the table and schedules the peer statistics.
  // Nothing before the files controller has completed its initialisation.
  void UpdatePeerFileInfo(const VavoPeer& peer, VavoFileEntry& entry, int32_t have,
                          std::optional<std::span<const uint8_t>> bits);

  // Runs UpdatePeersStat at most once per "update_peer_stat_interval"
  // seconds when scheduled.
  ScheduledTask& GetUpdatePeersStatTask() { return update_peers_stat_task_; }

  const std::shared_ptr<FolderState>& GetFolderState() const { return folder_state_; }

 protected:
  // A folder takes its key when it is initialised.
  void SetKey(std::shared_ptr<FolderKey> key) { key_ = std::move(key); }
  // The peer statistics pass.
  void UpdatePeersStat();

 private:
  // The outcome of an initialisation asked of a transfer that is no folder.
  void ReportNotAFolder();

  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<FolderKey> key_;
  uint64_t id_ = 0;
  std::string path_;
  std::string display_text_;
  int32_t priority_ = 0;
  int32_t folder_type_ = 0;
  bool in_process_copy_ = false;
  bool archive_ = false;
  bool nested_ = false;
  CoreListenerList listeners_;
  ScheduledTask update_peers_stat_task_;
  std::vector<std::shared_ptr<VavoPeer>> peers_;
  std::shared_ptr<VavoFilesController> files_controller_;
  std::shared_ptr<FolderState> folder_state_;
};

}  // namespace zuza
