// The reports of the first run, an upgrade, a link's access decision, a
// folder's selective mode and the start-up timings: what each event carries
// and when it is made.

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "core/usage_counters.h"
#include "platform/vavo_error.h"
#include "statistics/stat.h"

namespace zuza {

void Stat::ReportInstall(std::string_view type) {
  BencodedDict fields;
  fields.SetText("type", type.empty() ? std::string("regular") : std::string(type));
  AddEvent("vavoBasic", "install", &fields, false, kEventId);
}

void Stat::ReportUpgrade(std::string_view previous_version) {
  BencodedDict fields;
  fields.SetText("pv", std::string(previous_version));
  AddEvent("vavoBasic", "upgrade", &fields, false, kEventId);
}

void Stat::ReportLinkApproved(std::string_view link_text, bool approved) {
  const uint32_t link_id = GetLinkStatId(link_text);
  if (link_id == 0) return;
  BencodedDict fields;
  fields.SetInt64("lid", link_id);
  fields.SetBool("approved", approved);
  AddEvent("vavoShareLink", "approved", &fields, false, kShareLinkEventId);
}

void Stat::ReportSelectiveVavoMode(bool mode, bool manual) {
  BencodedDict fields;
  fields.SetBool("mode", mode);
  fields.SetBool("m", manual);
  AddEvent("vavoSS", "changeMode", &fields, false, kEventId);
}

void Stat::CountFolderRefusal(VAVO_ERROR code) {
  switch (code) {
    case VAVO_ERROR::SE_NO_ERROR:
      return;
    case VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER:
    case VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER:
    case VAVO_ERROR::SE_SM_PARENT_NESTED_FOLDER:
    case VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER:
      GetUsageCounters().Add(UsageCounters::Counter::kNestedFolderRefusals);
      return;
    default:
      GetUsageCounters().Add(UsageCounters::Counter::kOtherFolderFailures);
      return;
  }
}

void Stat::CountSelectiveFileDownloaded() {
  GetUsageCounters().Add(UsageCounters::Counter::kSelectiveFilesDownloaded);
}

void Stat::SetPerformanceTime(PerformanceTime which, int64_t wall_seconds) {
  switch (which) {
    case PerformanceTime::kStateLoadStart:
      performance_.slct = wall_seconds;
      break;
    case PerformanceTime::kWindowOpen:
      performance_.wot = wall_seconds;
      break;
    case PerformanceTime::kUiLoad:
      performance_.uilt = wall_seconds;
      break;
    case PerformanceTime::kStateLoaded:
      performance_.clt = wall_seconds;
      break;
    case PerformanceTime::kUiFirstData:
      performance_.uifdt = wall_seconds;
      break;
  }
}

void Stat::SetPerformanceUserAgent(std::string_view user_agent) { performance_.ua = user_agent; }

void Stat::ReportPerformanceStats() {
  const PerformanceRecord& p = performance_;
  if (started_minimized_ || p.sent) return;
  if (p.st == 0 || p.slct == 0 || p.wot == 0 || p.uilt == 0 || p.clt == 0 || p.uifdt == 0 || p.ua.empty()) return;
  performance_.sent = true;
  BencodedDict fields;
  fields.SetInt64("st", p.st);
  fields.SetInt64("slct", p.slct);
  fields.SetInt64("wot", p.wot);
  fields.SetInt64("uilt", p.uilt);
  fields.SetInt64("clt", p.clt);
  fields.SetInt64("uifdt", p.uifdt);
  fields.SetText("ua", p.ua);
  AddEvent("vavoPerformance", "startup", &fields, true, kEventId);
}

}  // namespace zuza
