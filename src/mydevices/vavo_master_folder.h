#pragma once
// VavoMasterFolder: the owner's my-devices folder, through which the owner's
// devices share their folder list, their device records and the folders'
// modes on each device. This build makes none (the MasterFolderController
// holds no such folder); what is declared here are the records it keeps,
// each in a header of its own:
//   FolderInfo (mydevices/md_folder_info.h): one folder of the folder list;
//   InviteInfo, RequestInfo (mydevices/md_invite_info.h): a folder's
//     invites and access requests;
//   DeviceInfo, FolderMode (mydevices/md_device_info.h): one of the
//     owner's devices and the mode of each folder on it.

namespace zuza {

class VavoMasterFolder {
 public:
  class FolderInfo;
  class InviteInfo;
  class RequestInfo;
  class DeviceInfo;
  class FolderMode;
};

}  // namespace zuza
