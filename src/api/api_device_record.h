#pragma once
// The record by which API version 1 describes one of the owner's devices in
// get_my_devices: "name", "peerid" (Base32), "def_mode", "ip", "mac",
// "total_space", "free_space", "used_by_vavo", "version" as major.minor.build
// (bits 8 to 15 of the version number are not shown), "type" and
// "folder_modes", one {"id", "mode", "added"} per folder assigned to it. The
// writer adds keys to out (a key out holds already keeps its value).

#include "mydevices/vavo_master_folder.h"

namespace zuza {

class BencodedDict;

void WriteApiDeviceRecord(const VavoMasterFolder::DeviceInfo& device, BencodedDict& out);

}  // namespace zuza
