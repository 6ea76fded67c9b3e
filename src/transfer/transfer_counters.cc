#include "transfer/transfer_counters.h"

#include <algorithm>

namespace zuza {

void TransferCounters::Accumulate(const TransferCounters& source) {
  download_remaining += source.download_remaining;
  download_missing += source.download_missing;
  upload_remaining += source.upload_remaining;
  download_speed += source.download_speed;
  upload_speed += source.upload_speed;
  download_eta = std::max(download_eta, source.download_eta);
  upload_eta = std::max(upload_eta, source.upload_eta);
  down_transferred += source.down_transferred;
  up_transferred += source.up_transferred;
  files_downloaded += source.files_downloaded;
  disconnects += source.disconnects;
  last_vavo_completed = std::max(last_vavo_completed, source.last_vavo_completed);
  ever_connected = ever_connected || source.ever_connected;
  connected_peers += source.connected_peers;
  synced_peers += source.synced_peers;
}

}  // namespace zuza
