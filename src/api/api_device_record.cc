#include "api/api_device_record.h"

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "mydevices/md_device_info.h"

namespace zuza {

void WriteApiDeviceRecord(const MdDeviceInfo& device, BencodedDict& out) {
  out.SetStringObj("name", device.name);
  out.SetStringObj("peerid", device.peer_id.ToBase32());
  out.SetInt("def_mode", device.def_mode);
  out.SetStringObj("ip", device.ip);
  out.SetStringObj("mac", device.mac);
  out.SetInt64("total_space", static_cast<int64_t>(device.total_space));
  out.SetInt64("free_space", static_cast<int64_t>(device.free_space));
  out.SetInt64("used_by_vavo", static_cast<int64_t>(device.used_by_vavo));
  const uint32_t version = device.cur_version;
  out.SetStringObj("version", std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) +
                                  "." + std::to_string(version & 0xFF));
  out.SetInt("type", device.type);
  BencodedList* modes = out.AddList("folder_modes");
  for (const MdFolderMode& assigned : device.folder_modes) {
    BencodedDict* mode = modes->AddDict();
    mode->SetInt64("id", static_cast<int64_t>(assigned.folder_id));
    mode->SetInt("mode", assigned.mode);
    mode->SetInt("added", assigned.added ? 1 : 0);
  }
}

}  // namespace zuza
