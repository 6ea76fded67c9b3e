#pragma once
// RecordedUsageEvents: every usage event reported to the process-wide
// collector while the record lives, queued, sent or dropped alike, for tests
// of the reports the program makes. Field reads one field as text (numbers
// and flags as JSON writes them).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_lock.h"
#include "statistics/stat.h"

namespace zuza {

class RecordedUsageEvents {
 public:
  RecordedUsageEvents() {
    CoreLock lock;
    GetStat().SetEventObserver([this](const Stat::StatEvent& event) {
      std::lock_guard<std::mutex> guard(mutex_);
      events_.push_back(event);
    });
  }
  ~RecordedUsageEvents() {
    CoreLock lock;
    GetStat().SetEventObserver(nullptr);
  }
  RecordedUsageEvents(const RecordedUsageEvents&) = delete;
  RecordedUsageEvents& operator=(const RecordedUsageEvents&) = delete;

  std::vector<Stat::StatEvent> Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::vector<Stat::StatEvent> Events(std::string_view name, std::string_view action) const {
    std::vector<Stat::StatEvent> found;
    for (const Stat::StatEvent& event : Events())
      if (event.name == name && event.action == action) found.push_back(event);
    return found;
  }
  std::optional<Stat::StatEvent> Last(std::string_view name, std::string_view action) const {
    std::vector<Stat::StatEvent> found = Events(name, action);
    if (found.empty()) return std::nullopt;
    return found.back();
  }

  static std::string Field(const Stat::StatEvent& event, const char* key) {
    const BencEntity* value = event.fields.Find(key);
    if (!value) return "<absent>";
    return value->IsString() ? value->GetString() : value->ToJson();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Stat::StatEvent> events_;
};

}  // namespace zuza
