#pragma once
// The debug options: how much the daemon logs (the log mask that LogMasked
// and LogMaskedStrict read) and a few switches for diagnosis. They come from
// the environment (QUORVIK_VAVO_DEBUG_LOG, QUORVIK_VAVO_DEBUG_FEATURES) or
// from debug.txt in the storage folder, which is re-read while the daemon
// runs when it changes; the web UI, the API and the management console change
// them too.
//
// One record, created at start-up and never freed. Logging threads read the
// masks without a lock (whole 32-bit words); changes come from start-up and
// the core message thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zuza {

class DebugOptions {
 public:
  DebugOptions() = default;
  DebugOptions(const DebugOptions&) = delete;
  DebugOptions& operator=(const DebugOptions&) = delete;

  // Bit 0x10 (port mapping) is cleared by every change from outside; only
  // SetDebugLogging sets it. Both setters log the mask as given.
  void SetLogMask(uint32_t mask);
  void SetFeaturesMask(uint32_t mask);
  // 0xFFFFFFFF when on, 0x80000000 (ordinary logging) when off.
  void SetDebugLogging(bool on);
  // Some bit other than bit 31 is set.
  bool IsDebugLogging() const;

  // Writes "%X\n%X\n" (log mask, features mask) to debug.txt.
  void Save();
  // Two hexadecimal numbers ("%X %X": log mask, features mask), or a JSON
  // object that also sets the times, the update server and the statistics
  // domain, and resets every field it does not name. Empty or unparsable JSON text changes nothing.
  void Parse(const std::string& text);
  // Reads debug.txt; a missing or empty file means full logging and is
  // written. Sets HttpDiagnosticsFlag from bit 0x20.
  void LoadFile();
  // The environment when QUORVIK_VAVO_DEBUG_LOG is set, else debug.txt.
  void LoadAtStartup();
  // Called once a second: every fifth wall-clock second, and only while the
  // log mask is not 0, re-reads debug.txt when its modification time changed.
  void ReloadIfChanged();

  std::string GetUpdateServer() const;
  // The usage statistics server's domain ("statistics_domain"); empty when
  // not set.
  std::string GetStatisticsDomain() const;
  void SetStatisticsDomain(const std::string& domain);

  std::atomic<uint32_t> features_mask{0};
  std::atomic<uint32_t> log_mask{0x80000000};
  // Unix seconds the notification code takes as now when not 0.
  std::atomic<int64_t> notifications_time{0};
  // Added to the time stamps of messages to the management console.
  std::atomic<int64_t> management_time_adjust{0};
  // debug.txt's modification time at the last periodic read.
  int64_t debug_file_mtime = 0;

 private:
  void SetUpdateServer(const std::string& url);

  mutable std::mutex update_server_mutex_;
  std::string update_server_;  // empty: the deployment's (kDefaultUpdateServerUrl)
  std::string statistics_domain_;  // guarded by update_server_mutex_
};

// Creates the record once (later calls return it) and publishes its log mask
// to the masked logging calls.
DebugOptions* CreateDebugOptions();
// Null before CreateDebugOptions.
DebugOptions* GetDebugOptions();

// Any of the bits is in the features mask.
bool HasFeature(uint32_t bits);
// All of the bits are in the log mask.
bool LogMaskHasAll(uint32_t bits);
bool LogMaskNonZero();
// notifications_time when set, else CachedWallClockSeconds.
int64_t GetNotificationsNow();
// The update_server option, else the deployment's base URL
// (netconfig/service_addresses.h); empty when neither is set, and then no
// request goes to an update server.
std::string GetUpdateServerUrl();

}  // namespace zuza
