#include "statistics/stat.h"

namespace zuza {

void Stat::AddEvent(std::string category, std::string action, Fields fields) {
  if (events_.size() >= kMaxQueued) events_.erase(events_.begin());
  events_.push_back(Event{std::move(category), std::move(action), std::move(fields)});
}

void Stat::ReportMasterFolderCreate(std::string_view how) {
  AddEvent("vavoMF", "create", Fields{{"t", std::string(how)}});
}

void Stat::ReportFileAction(std::string_view action, int64_t now_seconds) {
  if (last_file_action_ && now_seconds - *last_file_action_ < kFileActionInterval) return;
  last_file_action_ = now_seconds;
  AddEvent("vavoSS", "fileAction", Fields{{"fa", std::string(action)}});
}

void Stat::ReportShareFileSend(std::string_view way, bool multiple) {
  AddEvent("VavoShareFile", "send", Fields{{"way", std::string(way)}, {"blk", multiple ? "true" : "false"}});
}

void Stat::ReportShareFileReceive(std::string_view way) {
  AddEvent("VavoShareFile", "receive", Fields{{"way", std::string(way)}});
}

}  // namespace zuza
