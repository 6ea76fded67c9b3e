#pragma once
// CoreState: the process-wide registry of conditions that concern the whole
// daemon rather than one folder (core/core_error.h), at most one entry per
// VAVO_ERROR code. It delays an entry's appearance, announces it when it
// becomes active (OnCoreStateChanged to the core listeners, and the change
// signal), withdraws entries at once or after a delay, counts the active
// ones and lists them for user interfaces. Its own checks (memory, drives,
// trackers, the my-devices folder, the device clock, the settings files)
// raise and clear their codes. Nothing of it is saved.
//
// The manager owns the one registry and ticks it once a second; it is
// registered as the core listener "CoreState" but handles no notification.
// What the checks read from layers above the core comes through
// CoreStateSources, which the manager provides.
//
// Threads: AddError and RemoveError may be called from any thread: the change
// runs at once on the core message thread or under the core lock, and is
// posted to the core thread otherwise, so changes from one thread keep their
// order. Refresh and ReportSettingsFileAccess take the core lock themselves.
// Everything else runs on the core thread or under the core lock; the two
// counts alone may be read from anywhere. Listener calls and signal slots run
// inside the tick or the removal and may add and remove entries.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/signal.h"
#include "core/core_error.h"
#include "core/vavo_core_listener.h"
#include "settings/settings_view.h"

namespace zuza {

// One active entry as user interfaces list it.
struct CoreErrorInfo {
  BaseError::ErrorType type;
  VAVO_ERROR code;
  std::string text;  // BaseCoreError::GetText
  int64_t time;      // wall clock, seconds since 1970
  int32_t priority;
  std::shared_ptr<BencodedDict> details;  // only for entries with details
};

// What the registry's checks read from the layers above the core. Called on
// the core thread or under the core lock.
class CoreStateSources {
 public:
  struct Memory {
    uint64_t total = 0;    // physical memory, bytes; 0 when unreadable
    uint64_t process = 0;  // this process's resident memory; 0 when unreadable
  };
  struct DriveSpace {
    uint64_t capacity = 0;  // not above free: figures unavailable
    uint64_t free = 0;
  };
  struct MasterFolderErrors {
    std::vector<VAVO_ERROR> codes;       // of the folder's error list
    bool not_enough_free_space = false;  // it has the error 102
  };

  virtual ~CoreStateSources() = default;

  virtual Memory GetMemory() = 0;
  // Percent, from the system-resources monitor.
  virtual uint32_t GetSystemCpuLoad() = 0;
  virtual uint32_t GetProcessCpuLoad() = 0;
  // The my-devices folders storage path and the default files path.
  virtual std::string GetFoldersStoragePath() = 0;
  virtual std::string GetFilesDefaultPath() = 0;
  // The drive holding the path.
  virtual DriveSpace GetDriveSpace(const std::string& path) = 0;
  // From the folder-configuration cache.
  virtual bool AreTrackerListsAvailable() = 0;
  // None while the tracker controller's flag is clear; else whether no
  // tracker server is connected while some folder discovery uses trackers.
  virtual std::optional<bool> IsTrackerConnectionMissing() = 0;
  // None without a my-devices folder.
  virtual std::optional<MasterFolderErrors> GetMasterFolderErrors() = 0;
  // Whether the current network state has a connection; none while it is
  // not known.
  virtual std::optional<bool> IsNetworkAvailable() = 0;
};

class CoreState final : public VavoCoreListener {
 public:
  // What the change signal passes; always kChanged.
  enum class Event : int32_t { kChanged = 0 };

  // Registers as the core listener "CoreState" and as the daemon's registry
  // (GetCoreState). sources may be null: the checks that need it then do
  // nothing. settings gives the free space and time difference limits.
  CoreState(std::unique_ptr<CoreStateSources> sources, SettingsView settings);
  ~CoreState();
  CoreState(const CoreState&) = delete;
  CoreState& operator=(const CoreState&) = delete;

  // Makes a CoreError (kind error) or CoreWarning (kind warning) unless the
  // code is present; a present entry keeps everything, its text included,
  // but a scheduled removal of it is cancelled.
  void AddError(BaseError::ErrorType type, VAVO_ERROR code, std::string text, int32_t delay_seconds,
                int32_t priority);
  // Adds a prepared entry unless its code is present (the old entry stays,
  // a scheduled removal included). An entry that is already active is
  // announced to the listeners at once.
  void AddError(std::shared_ptr<BaseCoreError> entry);
  // Delay 0 or less: erases the entry at once (a withdrawn active entry
  // emits the change signal). Otherwise schedules its removal that many
  // seconds from now, unless one is scheduled already. An absent code does
  // nothing.
  void RemoveError(VAVO_ERROR code, int64_t delay_seconds);

  // Pending or active; Refresh first when refresh is set.
  bool HasError(VAVO_ERROR code, bool refresh);
  std::shared_ptr<BaseCoreError> GetError(VAVO_ERROR code) const;
  // The active entries in ascending code order; Refresh first when refresh
  // is set.
  std::vector<CoreErrorInfo> GetErrors(bool refresh);

  // Once a second: the resource check on the first tick and every 60th
  // after, Refresh, then activation, counting and the end of invalid
  // entries.
  void Tick();
  void CheckResources();
  // The tracker, my-devices folder and code 102 conditions. Takes the core
  // lock.
  void Refresh();

  void SetNetworkAvailable(bool available);
  void CheckNetworkAtStart();
  // The tracker's time (seconds since 1970); -1 is ignored.
  void SetTrackerTime(int64_t tracker_time);
  void RecheckTimeDifference();
  // The outcome of a load or save of "vavo.dat" or "settings.dat"; other
  // names are ignored. Takes the core lock.
  void ReportSettingsFileAccess(std::string_view file_name, bool succeeded);

  // Active entries of each kind as of the end of the last tick.
  uint64_t GetActiveErrorCount() const { return active_errors_.load(); }
  uint64_t GetActiveWarningCount() const { return active_warnings_.load(); }

  Signal<Event>& ChangeSignal() { return changed_; }

 private:
  void NotifyErrorActivated(const std::shared_ptr<BaseCoreError>& entry);
  void EvaluateTimeDifference();
  // The check of one entry by the tick; counts it when it stays active.
  void TickEntry(VAVO_ERROR code, uint64_t* errors, uint64_t* warnings);

  const std::unique_ptr<CoreStateSources> sources_;
  const SettingsView settings_;
  std::map<VAVO_ERROR, std::shared_ptr<BaseCoreError>> entries_;
  std::atomic<uint64_t> active_errors_{0};
  std::atomic<uint64_t> active_warnings_{0};
  int32_t time_difference_ = 0;
  int32_t resource_countdown_ = 0;
  Signal<Event> changed_;
};

// The registry made last and not yet destroyed (the manager's); null when
// there is none.
CoreState* GetCoreState();

}  // namespace zuza
