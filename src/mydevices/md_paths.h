#pragma once
// The names of the my-devices folder's record files below its root:
//   devices/<peer id>/info.dat        a device's record, written by that device
//   devices/<peer id>/info_diff.dat   what other devices changed in it (its name)
//   devices/<peer id>/folders/<id>    the device's mode for a listed folder
//   folders/<id>/info.dat             a folder of the folder list
//   folders/<id>/invites/<key>.dat    one of its invites
//   folders/<id>/requests/<invite><user id>.dat
//                                     one of its access requests
// Folder ids in names are written signed (ids from 2^63 on carry a minus).

namespace zuza {

inline constexpr const char* kDevicesDirectory = "devices";
inline constexpr const char* kDeviceRecordFile = "info.dat";
inline constexpr const char* kDeviceOverridesFile = "info_diff.dat";
inline constexpr const char* kFolderModesDirectory = "folders";
inline constexpr const char* kFoldersDirectory = "folders";
inline constexpr const char* kFolderRecordFile = "info.dat";
inline constexpr const char* kInvitesDirectory = "invites";
inline constexpr const char* kRequestsDirectory = "requests";
inline constexpr const char* kRecordFileSuffix = ".dat";

}  // namespace zuza
