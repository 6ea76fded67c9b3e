#include "management_agent/share_status.h"

#include <vector>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_state.h"
#include "platform/vavo_error.h"
#include "transfer/folder_size_stats.h"
#include "transfer/transfer_counters.h"

namespace zuza {

size_t AddGlobalErrors(BencodedDict& dict) {
  BencodedList* list = dict.AddList("errors");
  CoreState* registry = GetCoreState();
  if (!registry) return 0;
  for (const CoreErrorInfo& entry : registry->GetErrors(true)) {
    // The console learns of its own connection from the connection.
    if (entry.code == VAVO_ERROR::SE_NO_NETWORK ||
        entry.code == VAVO_ERROR::SE_NO_MANAGEMENT_SERVER_CONNECTION ||
        entry.code == VAVO_ERROR::SE_MANAGEMENT_SERVER_INVALID_FINGERPRINT) {
      continue;
    }
    BencodedDict* error = list->AddDict();
    error->SetText("code", GetVavoErrorName(entry.code));
    error->SetText("description", entry.text);
  }
  return list->Size();
}

void WriteTransferStats(BencodedDict& dict, const TransferCounters& counters) {
  auto up_down = [&dict](const char* key, uint64_t up, uint64_t down) {
    BencodedDict* pair = dict.AddDict(key);
    pair->SetInt64("up", static_cast<int64_t>(up));
    pair->SetInt64("down", static_cast<int64_t>(down));
    return pair;
  };
  up_down("eta", counters.upload_eta, counters.download_eta);
  up_down("diff", counters.upload_remaining, counters.download_remaining);
  up_down("speed", counters.upload_speed, counters.download_speed)
      ->SetInt64("disconnects", static_cast<int64_t>(counters.disconnects));
  up_down("transferred", counters.up_transferred, counters.down_transferred)
      ->SetInt64("files_down", static_cast<int64_t>(counters.files_downloaded));
  dict.SetInt64("connections", counters.connected_peers);
  dict.SetInt64("activeConnections", counters.synced_peers);
}

void WriteTransferSize(BencodedDict& dict, const FolderSizeStats& sizes) {
  dict.SetInt64("total_files_count", sizes.TotalFolderSize().GetFiles());
  dict.SetInt64("total_bytes", static_cast<int64_t>(sizes.TotalFolderSize().GetSize()));
  dict.SetInt64("selected_files_count", sizes.SelectedSizeOnPeer().GetFiles());
  dict.SetInt64("selected_bytes", static_cast<int64_t>(sizes.SelectedSizeOnPeer().GetSize()));
  dict.SetInt64("synced_files_count", sizes.CurrentSizeOnDisk().GetFiles());
  dict.SetInt64("synced_bytes", static_cast<int64_t>(sizes.CurrentSizeOnDisk().GetSize()));
}

std::optional<std::string> FormatFileWarning(uint64_t count, std::string_view first_file,
                                             const char* one_file, const char* several_files) {
  if (count == 0) return std::nullopt;
  const std::string path(first_file);
  if (count == 1) return FormatString(one_file, path.c_str());
  return FormatString(several_files, path.c_str(), static_cast<int>(count - 1));
}

}  // namespace zuza
