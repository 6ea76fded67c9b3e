#pragma once
// MdDeviceInfo: what the my-devices folder knows of one of the owner's
// devices (this one included), as the device last reported it: its name,
// version and kind, its addresses and space, and the folders assigned to it
// with their modes. A plain value, copied out of the folder's device list
// under the core lock.

#include <cstdint>
#include <string>
#include <vector>

#include "identity/peer_id.h"

namespace zuza {

// One folder assigned to a device: the sync mode it has there (0 to 2) and
// whether the device has added it.
struct MdFolderMode {
  uint64_t folder_id = 0;
  int32_t mode = 0;
  bool added = false;
};

struct MdDeviceInfo {
  std::string name;
  PeerID peer_id;
  // The program version: major in bits 24-31, minor in bits 16-23, build in
  // bits 0-7.
  uint32_t cur_version = 0;
  // The sync mode of folders added without one.
  int32_t def_mode = 0;
  int32_t type = 0;
  std::string ip;
  std::string mac;
  uint64_t total_space = 0;
  uint64_t free_space = 0;
  uint64_t used_by_vavo = 0;
  std::vector<MdFolderMode> folder_modes;
};

}  // namespace zuza
