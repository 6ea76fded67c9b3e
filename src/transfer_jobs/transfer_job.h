#pragma once
// TransferJob: a folder transfer that the management agent or the local
// interfaces create to move one fixed set of files from one source device to
// its receivers, once or in rounds, with optional scripts before indexing,
// after download and on completion. Unlike a synchronised folder a job has a
// life: it waits for a commit, works, seeds, completes, expires or fails
// (TransferJobState), and every step is told to the core listeners
// (OnTransferCompleted carries each change of state) and to the job's
// events log.
//
// This class holds what every kind shares: the state machine, expiration and
// the script execution window, the scripts, the saved form, the status file
// and the service entries. The kinds derive from it (master, continuous
// master, receiver, script-only).
//
// Ownership: made by Create or Load as a shared object, held by the manager's
// list of transfers. The script launcher is the manager's, shared; the
// history reporter is the run context's; the events log is the transfer's
// own (BaseTransfer::GetEventHandler).
// Threads: the core message thread under the core lock, except the script
// output handler, which runs on the script's reading thread and touches
// nothing of the job (it carries the script name and metadata text it was
// started with).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/signal.h"
#include "codec/benc_dict.h"
#include "core/scheduled_task.h"
#include "pattern_lists/vavo_ignore_list.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

class ScriptLauncher;
struct ScriptDescriptor;

class TransferJob : public BaseTransfer, public std::enable_shared_from_this<TransferJob> {
 public:
  static constexpr char kCommitEntryName[] = "transfer_job_commit";
  static constexpr char kIterationEntryName[] = "transfer_job_prefs.!vavo";
  static constexpr char kStatusFileName[] = "transfer_job_status.txt";
  static constexpr int32_t kJobStateVersion = 13;

  // A new job of the kind with its key (the two source kinds take no path;
  // the others keep it as their folder or destination), the settings
  // dictionary applied as its own when given, initialised to
  // WAITING_COMMIT. Null for a kind this build makes no job of, or when the
  // initialisation fails.
  static std::shared_ptr<TransferJob> Create(const RunContext& creator, TransferJobType kind,
                                             std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                                             std::string_view path, const BencodedDict* settings,
                                             std::span<const CoreListenerEntry> listeners);
  // A job rebuilt from its saved dictionary (brought up to date first).
  // Null, with a log line, for a record whose "job_type" or "job_state" no
  // job can have, or that does not load.
  static std::shared_ptr<TransferJob> Load(const RunContext& creator, const BencodedDict& saved,
                                           std::shared_ptr<DiskIO> disk_io,
                                           std::span<const CoreListenerEntry> listeners);

  ~TransferJob() override;

  virtual TransferJobType GetKind() const = 0;
  virtual bool IsSource() const = 0;
  std::string_view GetJobTypeName() const { return TransferJobTypeName(GetKind()); }

  // BaseTransfer.
  TransferType GetTransferType() const override { return TransferType::kTransferJob; }
  std::optional<int32_t> GetJobType() const override { return static_cast<int32_t>(GetKind()); }
  std::optional<int32_t> GetJobState() const override { return static_cast<int32_t>(state_); }
  bool IsExpired() const override { return ShouldBeRemoved(); }
  std::string GetStatusText() const override;
  // Below COMPLETED: kCannotGoOn without a files controller, or while a
  // disk-space error holds up a file the job still needs. From COMPLETED
  // on: kNeverConnected, kNoPeers without peers, else the detailed code.
  TransferStatusCode GetTransferStatus() const override;
  // Nothing moves while a script runs; the files stay while the
  // pre-indexing and post-download scripts work on them.
  TransferAllowance IsTransferAllowed() const override;
  void OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) override;
  bool SaveState(VavoSerializer& out) const override;
  void Start(bool force) override;
  void ScheduleStateVavoWithPeers() override;
  void RemoveExpiredInvites() override {}
  void NotifyAccessChanged() override {}
  void NotifyAccessListChanged() override {}
  void NotifyDiskFull() override {}

  // The state machine.
  TransferJobState GetState() const { return state_; }
  // Logs, stores and tells the listeners; the same state again does
  // nothing. Any state may follow any other.
  void SetState(TransferJobState state);
  // The state, then the statistics brought up to date, the transfer stopped
  // and (for the kinds that clean up) its folder data cleaned, its files
  // controller released and its peers disconnected.
  virtual void Finish(TransferJobState state);
  // finish time now, then COMPLETED.
  virtual void MarkCompleted();
  // The agent's and the API's completion: only from SEEDING, into the
  // complete script.
  void Complete();
  int64_t GetFinishTime() const { return finish_time_; }

  // Expiration: absolute wall-clock seconds, 0 for never.
  int64_t GetExpiration() const { return expiration_; }
  // now + seconds (the farthest time there is when that does not fit), or
  // never for 0.
  virtual void SetExpiration(int64_t seconds);
  void SetExpirationTime(int64_t expiration) { expiration_ = expiration; }

  // The script execution window, seconds from local midnight; -1 unset.
  void SetScriptExecutionWindow(int64_t start, int64_t duration);
  std::pair<int64_t, int64_t> GetScriptExecutionWindow() const { return {window_start_, window_duration_}; }
  bool HasScriptExecutionWindow() const { return window_start_ != -1 && window_duration_ != -1; }
  // start <= local time of day < start + duration; never across midnight.
  bool IsInScriptExecutionWindow() const;

  // A share-files job expired more than "keep_expired_transfer_days" ago.
  bool ShouldBeRemoved() const;

  // Commands (each a dictionary keyed by system name; "linux" is run).
  virtual void SetCommand(const BencodedDict& command);
  virtual void SetMasterCommand(const BencodedDict& command);
  virtual void SetCompleteCommand(const BencodedDict& command);
  const BencodedDict& GetCommand() const { return command_; }
  const BencodedDict& GetCompleteCommand() const { return complete_command_; }
  // The run record of the command's "linux" entry; empty without one.
  ScriptDescriptor GetCommandScript(const BencodedDict& command) const;
  // The name of the script of the current state; "" outside the script
  // states.
  virtual std::string GetScriptName() const;
  // The source's paths; false where the kind takes none.
  virtual bool AddPath(const std::string& path, const std::string& tree_path);
  // The tree path a shared path is added under: a folder appears under its
  // own name, a file at the top ("").
  static std::string TreePathFor(const std::string& path);
  virtual void BeginJob();

  using EnvVars = std::vector<std::pair<std::string, std::string>>;
  const EnvVars& GetEnvVars() const { return env_vars_; }
  void AddEnvVar(std::string name, std::string value) { env_vars_.emplace_back(std::move(name), std::move(value)); }

  // The job's own path as stored.
  virtual std::string GetJobPath() const = 0;
  // The folder its scripts run in and its status file lives under: the job
  // path, except that a source or destination in the cloud gives the
  // temporary folder.
  virtual std::string GetLocalPath() const { return GetJobPath(); }

  // The top-level items of the job's tree that its own ignore list lets
  // through, relative to the local path (an item outside it as stored),
  // and as paths in the tree. Empty without a files controller.
  struct TopLevelPaths {
    std::string local_path;
    std::vector<std::string> paths;
  };
  virtual TopLevelPaths GetTopLevelPaths();
  std::vector<std::string> GetTopLevelItemPaths();
  // "<job path>/<prefs folder>/transfer_job_status.txt"; "" without a path.
  std::string GetStatusFilePath() const;
  // The events log file being written now; "" while the log has no job id,
  // name or storage folder.
  std::string GetScriptLogPath() const;
  // The ReadStatus task's body: true when done.
  virtual bool ReadStatus();
  virtual void ScheduleReadStatus(const char* reason) { read_status_task_->Schedule(reason); }

  // Service entries: a symbolic link at the top of the tree whose target is
  // a JSON payload. Null without a files controller or key.
  VavoFileEntry* CreateServiceEntry(std::string_view payload, std::string_view name, int64_t entry_time);
  // The top-level entry of that name, a symbolic link; null without one.
  VavoFileEntry* FindServiceEntry(std::string_view name) const;

  // The round record of a files-limited source ("transfer_job_prefs.!vavo").
  struct IterationPrefs {
    bool valid = false;
    int32_t iteration = 0;
    int64_t accum_size = 0;
    int64_t accum_count = 0;
  };
  // Written as a service entry, only while "transfer_job_files_limit" is
  // set.
  void WriteIterationPrefs(const IterationPrefs& prefs);
  // Not valid, zeros, without an entry or when its payload does not parse.
  IterationPrefs ReadIterationPrefs() const;

  // The job's key link for the name (the job's own name when empty), which
  // a receiver opens to join; empty without a files controller or with a
  // certificate-managed key. The listeners hear OnShareLinkCreated.
  std::string GetLink(std::string_view name);

  // Handed over by the manager when it registers the job.
  void SetScriptLauncher(std::shared_ptr<ScriptLauncher> launcher) { script_launcher_ = std::move(launcher); }

  // What follows a script's end (also called with 0 for a command without
  // a script).
  virtual void OnCommandExecuted(int32_t exit_code);

 protected:
  explicit TransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key);

  // New job: key, controller, first state. Loaded job: the saved keys.
  virtual bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                    std::span<const CoreListenerEntry> listeners) = 0;
  virtual bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                          std::span<const CoreListenerEntry> listeners) = 0;
  // A files controller of the factory's kind whose files limit leaves the
  // job's service entries uncounted.
  std::shared_ptr<VavoFilesController> NewJobFilesController(int32_t kind) const;
  // Starts a made controller (null stays null) at root_path on the job's
  // key, id, disk and state, never selective, with the job as its listener:
  // new (mutex_flag as InitNew's), or from the saved keys, queued.
  std::shared_ptr<VavoFilesController> StartJobFilesController(
      std::shared_ptr<VavoFilesController> controller, const std::string& root_path, bool mutex_flag);
  std::shared_ptr<VavoFilesController> LoadJobFilesController(std::shared_ptr<VavoFilesController> controller,
                                                              const std::string& root_path,
                                                              const BencodedDict& saved);
  // The states in which a job of a round keeps its saved controller: from
  // waiting for the commit to archiving the logs.
  bool KeepsSavedFilesController() const;
  // What every kind loads: the state, the transfer, the job's own keys.
  bool LoadCommonConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                        std::span<const CoreListenerEntry> listeners);
  // The keys the kinds write before the job's own, and after the base's.
  virtual void SaveLeadingKeys(VavoSerializer& /*out*/) const {}
  virtual void SaveTrailingKeys(VavoSerializer& /*out*/) const {}

  // Kinds that clean up their folder data when they finish.
  virtual bool CleansUpOnFinish() const { return true; }
  // Called by the seconds tick when the window opens in
  // WAITING_SCRIPT_EXECUTION.
  virtual void RunScheduledScript() {}
  // Starts the script; its end comes back through OnScriptFinished.
  void ExecuteCommand(const ScriptDescriptor& script);
  // The command's script, or OnCommandExecuted (0) at once without one.
  void RunCommand(const BencodedDict& command);
  // A job script or source operation failed: the error of scope 6 is
  // recorded with the folder state.
  void ReportJobError(VAVO_ERROR code, std::string text);
  // Changed and moved files pass on to OnTorrentUnloaded.
  void OnDownloadError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) override;
  // A file changed under the job: the listeners hear of it the first time
  // the folder state records it.
  virtual void OnFileModified(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error);
  // The top-level entries the ignore list lets through.
  std::vector<const VavoFileEntry*> GetTopLevelEntries();

 private:
  void OnScriptFinished(int32_t exit_code);
  bool HasFilesController() const { return GetFilesController() != nullptr; }

  TransferJobState state_ = TransferJobState::kInvalid;
  int64_t expiration_ = 0;
  int64_t finish_time_ = 0;
  BencodedDict command_;
  BencodedDict complete_command_;
  int64_t window_start_ = -1;
  int64_t window_duration_ = -1;
  EnvVars env_vars_;
  // Made and destroyed under the core lock: tasks register with the core
  // message thread.
  std::unique_ptr<ScheduledTask> read_status_task_;
  std::shared_ptr<ScriptLauncher> script_launcher_;
  std::vector<ScopedConnection> script_connections_;
  VavoIgnoreList ignore_list_;
};

// A symbolic link named "transfer_job_commit" or "transfer_job_prefs.!vavo".
bool IsTransferJobServiceEntry(const VavoFileEntry& entry);
// The JSON text's top-level object; none when it does not parse whole or is
// no object.
std::optional<BencodedDict> ParseJsonObject(std::string_view text);
// For each of "win", "osx" and "linux" whose entry has a non-empty "script":
// that name with the script text, as a commit carries a command.
BencodedDict FlattenCommand(const BencodedDict& command);

}  // namespace zuza
