#include "api/api_device_record.h"

#include <cstdint>
#include <memory>
#include <string>

#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"

namespace zuza {

void WriteApiDeviceRecord(const VavoMasterFolder::DeviceInfo& device, BencodedDict& out) {
  out.SetStringObj("name", device.GetName());
  out.SetStringObj("peerid", device.GetPeerId().ToBase32());
  out.SetInt("def_mode", device.GetDefaultMode());
  out.SetStringObj("ip", device.GetIp());
  out.SetStringObj("mac", device.GetMac());
  out.SetInt64("total_space", static_cast<int64_t>(device.GetTotalSpace()));
  out.SetInt64("free_space", static_cast<int64_t>(device.GetFreeSpace()));
  out.SetInt64("used_by_vavo", static_cast<int64_t>(device.GetUsedByVavo()));
  out.SetStringObj("version", device.GetCurVersionText());
  out.SetInt("type", device.GetType());
  BencodedList* modes = out.AddList("folder_modes");
  for (const VavoMasterFolder::FolderMode& assigned : device.GetFolderModes()) {
    BencodedDict* mode = modes->AddDict();
    mode->SetInt64("id", static_cast<int64_t>(assigned.GetId()));
    mode->SetInt("mode", assigned.GetMode());
    mode->SetInt("added", assigned.IsAdded() ? 1 : 0);
  }
}

void WriteApiMyDevicesFolderEntry(const VavoMasterFolder::FolderInfo& entry, BencodedDict& out) {
  const std::shared_ptr<FolderKey>& key = entry.GetKey();
  out.SetInt64("id", static_cast<int64_t>(entry.GetId()));
  out.SetStringObj("name", entry.GetName());
  out.SetStringObj("share_id", key ? Base32Encode(key->GetKeyId()) : std::string());
  out.SetInt("status", entry.GetStatus());
  if (!key || key->IsManaged()) return;
  if (const std::shared_ptr<VavoSecret> secret = key->GetSecret()) {
    out.SetStringObj("secret", secret->GetText());
    out.SetTextCStr("type", SecretTypeName(secret->GetType()));
  }
}

}  // namespace zuza
