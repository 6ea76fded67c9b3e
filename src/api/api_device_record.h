#pragma once
// The record by which API version 1 describes one of the owner's devices in
// get_my_devices: "name", "peerid" (Base32), "def_mode", "ip", "mac",
// "total_space", "free_space", "used_by_vavo", "version" as major.minor.build
// (bits 8 to 15 of the version number are not shown), "type" and
// "folder_modes", one {"id", "mode", "added"} per folder assigned to it.
// And the entry of one folder of their folder list: "id", "name",
// "share_id" (Base32 of the key id, empty without a key), "status", and,
// for a key that is not certificate-managed, "secret" with its kind in
// "type". The writers add keys to out (a key out holds already keeps its
// value).

#include "mydevices/vavo_master_folder.h"

namespace zuza {

class BencodedDict;

void WriteApiDeviceRecord(const VavoMasterFolder::DeviceInfo& device, BencodedDict& out);
void WriteApiMyDevicesFolderEntry(const VavoMasterFolder::FolderInfo& entry, BencodedDict& out);

}  // namespace zuza
