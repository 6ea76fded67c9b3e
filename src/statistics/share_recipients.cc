#include "statistics/share_recipients.h"

#include <algorithm>

namespace zuza {

void ShareRecipients::Add(const DeviceId& device, bool peer_of_folder) {
  if (peer_of_folder) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) return;
  devices_.push_back(device);
  if (devices_.size() > kMaxRecipients) devices_.pop_front();
}

size_t ShareRecipients::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.size();
}

}  // namespace zuza
