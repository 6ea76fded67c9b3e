#include "statistics/stat.h"

#include "platform/clock_cache.h"
#include "platform/random_bytes.h"

namespace zuza {

Stat::Stat() { performance_.st = CachedWallNow(); }

// A failed source leaves 0, a draw like any other.
uint32_t Stat::DrawRandomNumber() {
  uint32_t value = 0;
  if (!FillCryptoRandomBytes(&value, sizeof(value))) value = 0;
  return value % 100;
}

void Stat::AddEvent(std::string category, std::string action, Fields fields) {
  if (observer_) {
    StatEvent event{category, action, BencodedDict(), kEventId, CachedWallNow()};
    for (const auto& [key, value] : fields) event.fields.SetText(key.c_str(), value);
    observer_(event);
  }
  if (events_.size() >= kMaxQueued) events_.erase(events_.begin());
  events_.push_back(Event{std::move(category), std::move(action), std::move(fields)});
}

void Stat::AddEvent(std::string name, std::string action, const BencodedDict* fields, bool /*with_snapshot*/,
                    int32_t id) {
  StatEvent event{std::move(name), std::move(action), fields ? *fields : BencodedDict(), id, CachedWallNow()};
  if (observer_) observer_(event);
  if (typed_events_.size() >= kMaxQueued) typed_events_.erase(typed_events_.begin());
  typed_events_.push_back(std::move(event));
}

void Stat::ReportMasterFolderCreate(std::string_view how) {
  AddEvent("vavoMF", "create", Fields{{"t", std::string(how)}});
}

void Stat::ReportFileAction(std::string_view action, int64_t now_seconds) {
  if (last_file_action_ && now_seconds - *last_file_action_ < kFileActionInterval) return;
  last_file_action_ = now_seconds;
  AddEvent("vavoSS", "fileAction", Fields{{"fa", std::string(action)}});
}

namespace {

std::string FlagText(bool on) { return on ? "true" : "false"; }

}  // namespace

void Stat::ReportShareLink(const ShareLinkReport& report) {
  AddEvent("vavoShareLink", "created",
           Fields{{"lid", report.link_id},
                  {"type", report.type},
                  {"access", report.access},
                  {"exp_time", std::to_string(report.expiry)},
                  {"uses_limit", std::to_string(report.uses_limit)},
                  {"approvals", FlagText(report.approvals)},
                  {"ft", FlagText(report.managed)},
                  {"sz", std::to_string(report.size)}});
}

void Stat::ReportLinkAdded(std::string_view link_id, bool added, std::string_view reason) {
  AddEvent("vavoShareLink", "added",
           Fields{{"lid", std::string(link_id)}, {"added", FlagText(added)}, {"reason", std::string(reason)}});
}

void Stat::ReportShareFileSend(std::string_view way, bool bulk) {
  AddEvent("VavoShareFile", "send", Fields{{"way", std::string(way)}, {"blk", FlagText(bulk)}});
}

void Stat::ReportShareFileReceive(std::string_view way) {
  AddEvent("VavoShareFile", "receive", Fields{{"way", std::string(way)}});
}

}  // namespace zuza
