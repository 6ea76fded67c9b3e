// The controller's history of full scans: kept newest first in memory, saved
// as the "scan_history" list of its state (the finished scans, then those in
// flight) and read back from it.

#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "file_jobs/scan_options.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"

namespace zuza {

void VavoFilesController::LoadScanHistory(const BencodedDict& saved) {
  const BencodedList* list = saved.GetListConst("scan_history");
  if (!list) return;
  // The length limit applies when the next scan ends.
  for (size_t i = 0; i < list->Size(); ++i) {
    if (const BencodedDict* record = list->GetDictConst(i)) scan_history_.push_back(ScanRecord::Load(*record));
  }
}

std::vector<ScanRecord> VavoFilesController::GetScanHistory() const {
  std::vector<ScanRecord> records(scan_history_.begin(), scan_history_.end());
  for (const std::shared_ptr<SharedScanState>& state : GetLiveScans()) records.push_back(ScanRecord::FromState(*state));
  return records;
}

void VavoFilesController::SaveScanHistory(VavoSerializer& out) const {
  const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
  out.AppendString("scan_history").AppendRaw("l");
  for (const ScanRecord& record : GetScanHistory()) record.Save(out, now);
  out.AppendRaw("e");
}

}  // namespace zuza
