#include "feedback/agent_logs_feedback.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <limits>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "base/url.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "files/path_lookup.h"
#include "platform/timer_list.h"
#include "settings/storage_path.h"

namespace zuza {

std::vector<std::string> ListCrashDumps(const std::string& directory, int64_t start, int64_t end) {
  if (end == 0) end = std::numeric_limits<int64_t>::max();
  const std::string folder = CanonicalizePath(directory);
  std::vector<std::string> dumps;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  if (!listing) {
    LogMasked(kLogFeedback, "FEEDBACK: file %s err: %d", folder.c_str(), errno);
    return {};
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (!entry) {
      if (errno == 0) break;
      LogMasked(kLogFeedback, "FEEDBACK: file %s err: %d", folder.c_str(), errno);
      return {};
    }
    const std::string name = entry->d_name;
    if (!EndsWith(name.c_str(), ".dmp")) continue;
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_mtime < start || info.st_mtime > end) continue;
    dumps.push_back(path);
  }
  return dumps;
}

AgentLogsFeedback::AgentLogsFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io,
                                     uint32_t completion_queue, const std::string& upload_url, std::string ping_url,
                                     std::string token, bool include_file_tree, int64_t start, int64_t end,
                                     bool include_dumps)
    : AllLogsFeedback(std::move(link), std::move(disk_io), completion_queue, upload_url, include_file_tree, start,
                      end),
      ping_url_(std::move(ping_url)),
      token_(std::move(token)),
      include_dumps_(include_dumps) {
  SetType(kFeedbackTypeAgentLogs);
}

void AgentLogsFeedback::StartPingTimer() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (ping_url_.empty() || ping_timer_) return;
  ping_timer_ = std::make_shared<Timer>();
  // The list holds the timer weakly and the timer the report weakly: the
  // report's end stops the pings.
  std::weak_ptr<BaseFeedback> weak = weak_from_this();
  ping_timer_->InitWithCallback(
      [weak] {
        if (std::shared_ptr<BaseFeedback> report = weak.lock()) static_cast<AgentLogsFeedback&>(*report).OnPingTimer();
      },
      kPingIntervalUs, kPingIntervalUs);
  GetVavoMessageThread()->AddTimer(ping_timer_);
}

void AgentLogsFeedback::OnPingTimer() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!ping_timer_) return;
  if (!ping_sender_) ping_sender_ = std::make_shared<PingFeedbackSender>(weak_from_this(), ping_url_, token_, GetRunContext());
  if (ping_sender_->IsBusy()) return;
  const FeedbackState state = GetState();
  if (state >= FeedbackState::kDone || IsCancelled()) {
    ping_timer_.reset();
    ping_sender_.reset();
    return;
  }
  if (state == FeedbackState::kNone) return;
  ping_sender_->ResetAttempts();
  ping_sender_->Start();
}

std::string AgentLogsFeedback::GetQuery() const { return BaseFeedback::GetQuery() + "&token=" + UrlEncode(token_); }

std::vector<std::string> AgentLogsFeedback::GetCrashDumps(int64_t start, int64_t end) const {
  const std::string storage = GetStoragePath();
  if (storage.empty()) return {};
  return ListCrashDumps(storage, start, end);
}

void AgentLogsFeedback::PrepareFeedback() {
  // Listed first, so that the steps count them.
  if (include_dumps_ && !IsCancelled()) crash_dumps_ = GetCrashDumps(GetStart(), GetEnd());
  AllLogsFeedback::PrepareFeedback();
}

uint64_t AgentLogsFeedback::GetStepCount() const { return AllLogsFeedback::GetStepCount() + crash_dumps_.size(); }

void AgentLogsFeedback::Collect() {
  AllLogsFeedback::Collect();
  for (const std::string& dump : crash_dumps_) {
    AddZippedFile(dump);
    AdvanceProgress();
  }
}

}  // namespace zuza
