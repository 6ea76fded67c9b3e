#pragma once
// RunContext: the bundle of shared services that every folder, job and
// service object is built with. The manager makes one value at construction
// (MakeDefaultRunContext), fills in the services when it starts, and hands
// shared copies (MakeRunContext) to what it creates; each holder keeps its own
// copy, so a context is copied, never changed under another holder's feet.
//
// Disk I/O, the disk cache and the worker pool are held weakly: the manager
// holds them strongly and its shutdown decides when they go; a holder asks for
// them and gets null once they are gone. The other services are shared.
//
// The main settings view is given when the value is made (the daemon's
// record, or a test's) and never changes.
//
// Threads: a value is filled on the thread that owns it (the manager's, at
// start) before copies are handed out; a copy is then read on any thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "settings/settings_view.h"

namespace zuza {

class DiskIO;
// The process's disk read cache; declared by its own library above this one.
class DiskIOCache;
class DnsResolver;
class HashingBudget;
// The management agent's history reporter; declared by its own library above
// this one.
class HistoryReporter;
// Declared by the files controller's library, which the engine implements.
class TorrentControllerInterface;
// What a transfer's events log asks of the daemon; declared by the history
// reporter's library above this one.
class TransferEventsHost;
class TransferSettings;
class VavoFeatures;
class VavoFolderScanner;
class WorkerPool;

class RunContext {
 public:
  explicit RunContext(SettingsView main_settings) : main_settings_(main_settings) {}

  SettingsView main_settings() const { return main_settings_; }

  const std::shared_ptr<TransferSettings>& settings() const { return settings_; }
  void set_settings(std::shared_ptr<TransferSettings> settings) { settings_ = std::move(settings); }

  // Null once the manager has let go of the service.
  std::shared_ptr<DiskIO> disk_io() const { return disk_io_.lock(); }
  void set_disk_io(const std::shared_ptr<DiskIO>& disk_io) { disk_io_ = disk_io; }
  std::shared_ptr<WorkerPool> worker_pool() const { return worker_pool_.lock(); }
  void set_worker_pool(const std::shared_ptr<WorkerPool>& pool) { worker_pool_ = pool; }
  std::shared_ptr<DiskIOCache> disk_cache() const { return disk_cache_.lock(); }
  void set_disk_cache(const std::shared_ptr<DiskIOCache>& cache) { disk_cache_ = cache; }

  // The system's hashing memory budget; held weakly, as the budget holds
  // the manager's context. Null before the manager makes it and after it
  // lets go.
  std::shared_ptr<HashingBudget> hashing_budget() const { return hashing_budget_.lock(); }
  void set_hashing_budget(const std::shared_ptr<HashingBudget>& budget) { hashing_budget_ = budget; }

  // The process's torrent controller; held weakly, as the manager owns it.
  // Null before the manager makes it and after it lets go.
  std::shared_ptr<TorrentControllerInterface> torrent_controller() const { return torrent_controller_.lock(); }
  void set_torrent_controller(const std::shared_ptr<TorrentControllerInterface>& controller) {
    torrent_controller_ = controller;
  }

  // The manager's history reporter; held weakly, as the manager owns it.
  // Null before the manager makes it and after it lets go.
  std::shared_ptr<HistoryReporter> history_reporter() const { return history_reporter_.lock(); }
  void set_history_reporter(const std::shared_ptr<HistoryReporter>& reporter) { history_reporter_ = reporter; }
  // The manager, which outlives every transfer made with the context; null
  // outside a daemon.
  TransferEventsHost* transfer_events_host() const { return transfer_events_host_; }
  void set_transfer_events_host(TransferEventsHost* host) { transfer_events_host_ = host; }
  // Empty until those services exist and the manager puts them in.
  const std::shared_ptr<VavoFeatures>& features() const { return features_; }
  void set_features(std::shared_ptr<VavoFeatures> features) { features_ = std::move(features); }
  const std::shared_ptr<DnsResolver>& dns_resolver() const { return dns_resolver_; }
  void set_dns_resolver(std::shared_ptr<DnsResolver> resolver) { dns_resolver_ = std::move(resolver); }
  const std::shared_ptr<VavoFolderScanner>& folder_scanner() const { return folder_scanner_; }
  void set_folder_scanner(std::shared_ptr<VavoFolderScanner> scanner) { folder_scanner_ = std::move(scanner); }

  // The manager's persistent event counter (VavoManager::NextEventId, and
  // VavoManager::RaiseEventId, which lifts it to at least a value) and its
  // request to save its state soon (VavoManager::ScheduleSaveState), for
  // the layers below the manager. Empty until the manager puts them in.
  // The counter may be drawn and raised from any thread, the request made
  // on the core message thread.
  const std::function<uint64_t()>& next_event_id() const { return next_event_id_; }
  void set_next_event_id(std::function<uint64_t()> source) { next_event_id_ = std::move(source); }
  const std::function<void(uint64_t)>& raise_event_id() const { return raise_event_id_; }
  void set_raise_event_id(std::function<void(uint64_t)> raise) { raise_event_id_ = std::move(raise); }
  const std::function<void()>& schedule_save_state() const { return schedule_save_state_; }
  void set_schedule_save_state(std::function<void()> request) { schedule_save_state_ = std::move(request); }

  // The system-resources monitor's policy (SystemResources::CheckDiskSpace):
  // whether that many bytes may still be written to the drive of the device
  // id. Empty until the manager puts it in; asked on the core message
  // thread.
  using DiskSpaceCheck = std::function<bool(int64_t device_id, uint64_t bytes)>;
  const DiskSpaceCheck& check_disk_space() const { return check_disk_space_; }
  void set_check_disk_space(DiskSpaceCheck check) { check_disk_space_ = std::move(check); }

 private:
  SettingsView main_settings_;
  std::shared_ptr<TransferSettings> settings_;
  std::weak_ptr<DiskIO> disk_io_;
  std::weak_ptr<WorkerPool> worker_pool_;
  std::weak_ptr<DiskIOCache> disk_cache_;
  std::weak_ptr<HashingBudget> hashing_budget_;
  std::weak_ptr<TorrentControllerInterface> torrent_controller_;
  std::weak_ptr<HistoryReporter> history_reporter_;
  TransferEventsHost* transfer_events_host_ = nullptr;
  std::shared_ptr<VavoFeatures> features_;
  std::shared_ptr<DnsResolver> dns_resolver_;
  std::shared_ptr<VavoFolderScanner> folder_scanner_;
  std::function<uint64_t()> next_event_id_;
  std::function<void(uint64_t)> raise_event_id_;
  std::function<void()> schedule_save_state_;
  DiskSpaceCheck check_disk_space_;
};

// A shared copy of the value: shared members share, weak members stay weak.
std::shared_ptr<RunContext> MakeRunContext(const RunContext& context);

// A fresh settings store without parent, every setting at its default, the
// main settings view given, and no services.
RunContext MakeDefaultRunContext(SettingsView main_settings);

}  // namespace zuza
