#pragma once
// VavoConfigApplier: what an accepted vavo.conf record (config/vavo_config.h)
// changes: the process-wide values, the global settings and the default
// folder configuration; the core manager's folder path rules, its global
// settings store, the device name and the folders the record lists. Once the
// manager has taken a record, its applier listens to the core (as
// "VavoConfig") and applies the listed folders when the saved state has been
// loaded.
//
// An applier reads and wipes the record it was made for, which outlives it.
//
// Threads: ApplyPaths, Apply and ApplyProxy set values other threads read
// (the pid file path, the web UI values, the storage path, the global
// settings) and run the advanced-settings registry, so they run on the main
// thread at start-up or on reload. Only these change process-wide values.
//
// Credentials: Apply hashes the web UI's plain password into the settings and
// then wipes it from the record; it logs no password, hash or salt.

#include <cstdint>

#include "core/vavo_core_listener.h"

namespace zuza {

class ConfigTarget;
class VavoConfig;

class VavoConfigApplier final : public VavoCoreListener {
 public:
  explicit VavoConfigApplier(VavoConfig& config) : config_(config) {}
  VavoConfigApplier(const VavoConfigApplier&) = delete;
  VavoConfigApplier& operator=(const VavoConfigApplier&) = delete;

  // Before the storage folder is resolved: the pid file path, and the
  // storage path when none is set yet.
  void ApplyPaths() const;
  // Sets what the accepted files name for the whole process: the web UI
  // switches and the advanced settings, which replace what the registry had
  // collected and are set at once; then the global settings the record names
  // (rates, listening port, UPnP, update checks, user terms, user interface,
  // web UI listener and credentials, proxy), the servers of the default
  // folder configuration when the record names any, and saves the settings
  // file. Runs also when no file was read, with the empty record. first_run:
  // the settings file did not exist, so a value the record leaves unset goes
  // back to its default; otherwise such a value stays. A value that its
  // setting's check refuses is logged and the current one stays. The plain
  // web UI password is wiped.
  void Apply(bool first_run);
  // The proxy table from the proxy_* keys (Apply runs it), as one change
  // under the network mutex. Without proxy_auth the proxy credentials are
  // cleared.
  void ApplyProxy(bool first_run) const;

  // use_gui, or the debug feature 0x40 while use_gui is off.
  bool IsUserInterfaceEnabled() const;
  // Off when the record lists shared folders, unless the debug feature 0x80
  // keeps it; else on when the web UI section gave "listen", or when no file
  // was read at all.
  bool IsWebUIEnabled() const;
  // While IsWebUIEnabled is false: a line saying why, for the log.
  std::string WebUIOffLine() const;

  // The record applied to the core manager (vavo_config_apply_to_manager.cc).
  //
  // The directory root (path macros expanded, created when missing), its
  // policy and the white list, each when the record gives it or on the first
  // run; a refused root logs and stops there. Then a new, empty global
  // settings store under file_settings.
  void ApplyToManager(bool first_run, ConfigTarget& manager) const;
  // The device name (when set_device_name), then, when the record lists
  // shared folders: folders it does not list are removed (hidden ones stay),
  // the listed ones are added (a failure is logged and the next one still
  // added), and each listed folder gets the record's switches and known
  // hosts. A file without shared folders leaves the folders alone. Takes the
  // core lock.
  void ApplyFolders(bool set_device_name, ConfigTarget& manager) const;
  // The manager's saved state has been loaded (core message thread, core
  // lock held): ApplyFolders on the installed target, setting the device
  // name only when a file was read.
  void OnStateLoaded();
  void OnConfigLoaded() override { OnStateLoaded(); }

 private:
  VavoConfig& config_;
};

}  // namespace zuza
