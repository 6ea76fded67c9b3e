#include "feedback/agent_events_logs_feedback.h"

#include <sys/stat.h>

#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/url.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "files/file_ops.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kHourSeconds = 3600;

struct TimeRange {
  int64_t start;
  int64_t end;
};

struct DayMask {
  int64_t day;
  uint32_t mask;
};

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

void Append(std::deque<std::string>& to, const std::vector<std::string>& paths) {
  to.insert(to.end(), paths.begin(), paths.end());
}

}  // namespace

AgentEventsLogsFeedback::AgentEventsLogsFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io,
                                                 uint32_t completion_queue, const std::string& upload_url,
                                                 std::string token, std::vector<std::string> folder_ids,
                                                 const BencodedDict* rules, bool estimate,
                                                 const AgentEventsSource& source)
    : BaseFeedback(std::move(link), std::move(disk_io), completion_queue, upload_url),
      token_(std::move(token)),
      folder_ids_(std::move(folder_ids)),
      estimate_(estimate) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetType(kFeedbackTypeAgentEventsLogs);
  Select(rules, source);
}

void AgentEventsLogsFeedback::Select(const BencodedDict* rules, const AgentEventsSource& source) {
  std::vector<TimeRange> ranges;
  std::vector<DayMask> masks;
  if (rules) {
    if (const BencodedList* list = rules->GetListConst("ranges")) {
      for (size_t i = 0; i < list->Size(); ++i) {
        const BencodedDict* element = list->GetDictConst(i);
        if (!element) continue;
        const TimeRange range{element->GetInt64("start"), element->GetInt64("end")};
        // The archive answers only for a range of two times in order.
        if (range.start == 0 || range.end == 0 || range.end < range.start) continue;
        ranges.push_back(range);
      }
    }
    if (const BencodedList* list = rules->GetListConst("masks")) {
      for (size_t i = 0; i < list->Size(); ++i) {
        const BencodedDict* element = list->GetDictConst(i);
        if (!element) continue;
        const DayMask mask{element->GetInt64("day"), static_cast<uint32_t>(element->GetInt("mask"))};
        if (mask.day == 0 || mask.mask == 0) continue;
        masks.push_back(mask);
      }
    }
  }
  const int64_t now = GetWallClockSeconds();
  const int64_t today = now - now % kDaySeconds;
  const int64_t this_hour = now - now % kHourSeconds;
  const uint32_t hour_bit = uint32_t{1} << ((this_hour - today) / kHourSeconds);
  const TransferEventsArchiveController* archive = source.archive.get();

  for (const std::string& id : folder_ids_) {
    std::optional<std::string> live;
    if (source.find_events_log) live = source.find_events_log(id);
    for (const TimeRange& range : ranges) {
      if (archive) Append(archived_logs_, archive->GetArchivesInRange(id, range.start, range.end));
      if (live && range.start <= this_hour && this_hour <= range.end) live_logs_.push_back(*live);
    }
    for (const DayMask& mask : masks) {
      if (archive) Append(archived_logs_, archive->GetArchivesForHours(id, mask.day, mask.mask));
      if (live && mask.day == today && (mask.mask & hour_bit) != 0) live_logs_.push_back(*live);
    }
    if (ranges.empty() && masks.empty()) {
      if (archive) Append(archived_logs_, archive->GetAllArchives(id));
      if (live) live_logs_.push_back(*live);
    }
  }
}

std::string AgentEventsLogsFeedback::GetQuery() const {
  return BaseFeedback::GetQuery() + "&token=" + UrlEncode(token_);
}

void AgentEventsLogsFeedback::Collect() {
  uint64_t estimate = 0;
  for (const std::string& path : live_logs_) {
    const std::optional<uint64_t> size = FileSize(path);
    if (!size) {
      LogMasked(kLogFeedback, "FEEDBACK: Events log not found: %s", path.c_str());
      continue;
    }
    if (estimate_) {
      // The log is sent zipped; text packs to about a tenth.
      estimate += *size / 10;
      continue;
    }
    const std::string& directory = GetScratchDirectory();
    if (directory.empty()) continue;
    AddZippedFile(path, directory + "/" + PathFileName(path.c_str()) + "." + std::to_string(GetWallClockSeconds()) +
                            ".part.zip");
  }
  for (const std::string& path : archived_logs_) {
    const std::optional<uint64_t> size = FileSize(path);
    if (!size) {
      LogMasked(kLogFeedback, "FEEDBACK: Archived events log not found: %s", path.c_str());
      continue;
    }
    if (estimate_) {
      estimate += *size;
    } else {
      AddFile(path, false);
    }
  }
  if (estimate != 0) QueueSender(std::make_shared<FeedbackEstimatedSizeSender>(weak_from_this(), estimate, GetRunContext()));
  if (GetQueueLength() == 0 && !folder_ids_.empty()) {
    LogMasked(kLogFeedback, "FEEDBACK: Failed to send events logs");
    QueueSender(std::make_shared<FeedbackErrorSender>(weak_from_this(), "Files not found", GetRunContext()));
    SetErrorFlag();
  }
}

}  // namespace zuza
