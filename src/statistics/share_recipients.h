#pragma once
// ShareRecipients: the devices this one has shared files with, as the usage
// statistics count them. A device is recorded once; devices that are peers of
// one of the synchronised folders are not recipients of a share. The newest
// kMaxRecipients are kept, the oldest giving way.
//
// Threads: any; the record serialises itself with its own mutex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace zuza {

class ShareRecipients {
 public:
  using DeviceId = std::array<uint8_t, 20>;
  static constexpr size_t kMaxRecipients = 20;

  // peer_of_folder: the device is a peer of a folder, which the caller
  // learned from the folders' owner.
  void Add(const DeviceId& device, bool peer_of_folder);
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::deque<DeviceId> devices_;
};

}  // namespace zuza
