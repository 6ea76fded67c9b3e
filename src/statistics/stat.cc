#include "statistics/stat.h"

namespace zuza {

void Stat::AddEvent(std::string category, std::string action, Fields fields) {
  if (events_.size() >= kMaxQueued) events_.erase(events_.begin());
  events_.push_back(Event{std::move(category), std::move(action), std::move(fields)});
}

void Stat::ReportMasterFolderCreate(std::string_view how) {
  AddEvent("vavoMF", "create", Fields{{"t", std::string(how)}});
}

}  // namespace zuza
