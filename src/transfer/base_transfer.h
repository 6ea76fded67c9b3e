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
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/files_availability.h"
#include "core/folder_key.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "core/settings/transfer_settings.h"
#include "core/vavo_peer.h"
#include "fs/vavo_files_controller.h"
#include "util/bytevector.h"

class FolderState;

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

  // Empty until the folder has made its controller.
  const std::shared_ptr<VavoFilesController>& GetFilesController() const { return files_controller_; }
  void SetFilesController(std::shared_ptr<VavoFilesController> controller);

  // In the order they were added.
  const std::vector<std::shared_ptr<VavoPeer>>& GetPeers() const { return peers_; }
  void AddPeer(std::shared_ptr<VavoPeer> peer);

  // What the peers hold of the folder's files, by peer slot and entry
  // serial.
  FilesAvailability& GetFilesAvailability() { return files_availability_; }
  const FilesAvailability& GetFilesAvailability() const { return files_availability_; }
  // A peer's report of one file, from the piece engine: have pieces and,
  // when known, their bitfield of (total + 7) / 8 bytes or more. Goes into
  // the table with the digest prefix of the bitfield, sets the entry's
  // remote-copy flags from the table and schedules the peer statistics.
  // Nothing before the files controller has completed its initialisation.
  void UpdatePeerFileInfo(const VavoPeer& peer, VavoFileEntry& entry, int32_t have,
                          std::optional<std::span<const uint8_t>> bits);

  // Runs UpdatePeersStat at most once per "update_peer_stat_interval"
  // seconds when scheduled.
  ScheduledTask& GetUpdatePeersStatTask() { return update_peers_stat_task_; }

  const std::shared_ptr<FolderState>& GetFolderState() const { return folder_state_; }

 protected:
  // The peer statistics pass.
  void UpdatePeersStat();

 private:
  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<FolderKey> key_;
  uint64_t id_ = 0;
  std::string path_;
  CoreListenerList listeners_;
  ScheduledTask update_peers_stat_task_;
  std::vector<std::shared_ptr<VavoPeer>> peers_;
  std::shared_ptr<VavoFilesController> files_controller_;
  FilesAvailability files_availability_;
  std::shared_ptr<FolderState> folder_state_;
};
