#pragma once
// AgentLogsFeedback: the management console's log upload ("upload_logs") to
// the URL it gives: the log archives of the time range, the file-tree
// reports when asked, and the crash dumps of the storage folder modified
// within the range when asked (each zipped beside the dump, deleted after
// sending). While it prepares and sends it pings the console's ping URL
// every 10 seconds with its progress (a tick whose ping is still in flight
// sends nothing); the first tick after it finished stops the pings.
//
// Every request carries the console's token, percent-encoded; the token is
// never logged.
//
// Threads: as BaseFeedback; the ping timer runs on the core message thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "feedback/all_logs_feedback.h"

namespace zuza {

class Timer;

// The regular files directly in the directory (canonicalised first) whose
// name ends ".dmp" and whose modification time lies in [start, end] (end 0:
// open), in listing order; none when the listing fails (logged). Any thread.
std::vector<std::string> ListCrashDumps(const std::string& directory, int64_t start, int64_t end);

class AgentLogsFeedback : public AllLogsFeedback {
 public:
  static constexpr uint64_t kPingIntervalUs = 10000000;

  AgentLogsFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io, uint32_t completion_queue,
                    const std::string& upload_url, std::string ping_url, std::string token, bool include_file_tree,
                    int64_t start, int64_t end, bool include_dumps);

  // Core thread, once the report is owned by a shared pointer: registers the
  // ping timer on the core message thread (none without a ping URL).
  void StartPingTimer();
  void OnPingTimer();
  bool IsPinging() const { return ping_timer_ != nullptr; }

  std::string GetQuery() const override;
  // The storage folder's dumps of the range.
  std::vector<std::string> GetCrashDumps(int64_t start, int64_t end) const;

  void PrepareFeedback() override;

 protected:
  uint64_t GetStepCount() const override;
  void Collect() override;

 private:
  const std::string ping_url_;
  const std::string token_;
  const bool include_dumps_;
  // Core thread.
  std::shared_ptr<Timer> ping_timer_;
  std::shared_ptr<BaseFeedbackSender> ping_sender_;
  // Written by the preparation before the steps are counted.
  std::vector<std::string> crash_dumps_;
};

}  // namespace zuza
