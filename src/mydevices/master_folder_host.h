#pragma once
// MasterFolderHost: what the my-devices folder and its controller ask of the
// program around them, which lives in a layer above (the manager): whether
// its saved state is loaded, the device's user identity and name, the
// storage directories and their drive's figures, the folder list (the sync
// folders, adding the my-devices folder and the user's folders, finding
// folders by id and by key, removing them, the bytes of the user's
// folders), the run context that secret hand-overs take, the usage-event
// queue, and the device's access requests.
//
// The manager implements it as it implements TransferHost; tests give a
// fake. The host outlives the controller that holds it.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vavo_error.h"

namespace zuza {

class AccessRequest;
class BaseTransfer;
struct FolderCreateParams;
class RunContext;
class UserIdentity;
class VavoMasterFolder;

class MasterFolderHost {
 public:
  // The manager has loaded its saved state.
  virtual bool IsStateLoaded() const = 0;
  // Null while the device has none.
  virtual std::shared_ptr<UserIdentity> GetUserIdentity() const = 0;
  // Null clears it.
  virtual VAVO_ERROR SetIdentity(std::shared_ptr<UserIdentity> identity) = 0;
  virtual std::string GetDeviceName() const = 0;
  // The device's new name (its listeners hear of a change).
  virtual void SetDeviceName(const std::string& name) = 0;
  // The storage directory, without a trailing "/".
  virtual std::string GetStoragePath() const = 0;
  // Where folders joined from the owner's other devices are made.
  virtual std::string GetFoldersStoragePath() const = 0;
  // The drive that holds a path, none while the system-resources monitor
  // knows no drives.
  struct DriveSpace {
    uint64_t capacity = 0;
    uint64_t free = 0;
  };
  virtual std::optional<DriveSpace> GetDriveSpace(const std::string& path) const = 0;
  // The bytes the user's own folders (not the service folders) take.
  virtual uint64_t GetUserFoldersSize() const = 0;
  // Adds a folder of the my-devices kind at the directory with the secret
  // (the folder joins from it); null, with *error set, when it could not.
  virtual VavoMasterFolder* AddMasterFolder(const std::string& directory, std::string_view secret,
                                            VAVO_ERROR* error) = 0;
  // The sync folders, service folders among them, in the order they were
  // registered; valid until a folder is added or removed.
  virtual const std::vector<BaseTransfer*>& GetSyncFolders() const = 0;
  virtual BaseTransfer* FindFolderById(uint64_t id) const = 0;
  virtual bool RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) = 0;
  // The sync folder, not an in-process copy, whose key has the share id;
  // null when there is none.
  virtual BaseTransfer* FindFolderByShareId(std::span<const uint8_t> share_id) const = 0;
  // Removes the folder and, unless it is one itself, its in-process copies
  // (the folders of its key kept only between paths of this device), each
  // with the flags; the paths of the folders that went. Each removal's
  // listeners hear it while the folder is already off the list.
  virtual std::vector<std::string> RemoveFolderWithCopies(BaseTransfer* folder, bool from_all_devices,
                                                          bool delete_files) = 0;
  // A new folder of the user's from the request, registered; null, with
  // *error set, when none was made.
  virtual BaseTransfer* AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) = 0;
  // The context secret hand-overs run in; null when there is none (no
  // hand-over is then made).
  virtual std::shared_ptr<RunContext> GetRunContext() const = 0;
  // Queues a usage event without fields; a host without usage statistics
  // drops it.
  virtual void ReportUsageEvent(std::string_view category, std::string_view action) = 0;

  // The device's access requests are the manager's records: this layer
  // reads what it needs of one through the host.
  struct AccessRequestFacts {
    // Null once the folder went.
    BaseTransfer* folder = nullptr;
    // The requester's id in Base32.
    std::string user_id;
    // The invite text the request came through.
    std::string invite;
    // 0 pending, 1 rejected, else the permission granted.
    int32_t granted_permissions = 0;
  };
  virtual AccessRequestFacts DescribeAccessRequest(const AccessRequest& request) const = 0;
  // Every listed request, in the order they came.
  virtual std::vector<std::shared_ptr<AccessRequest>> GetAccessRequests() const = 0;
  // A decision on the request, as the owner gives one: a granted
  // permission (above 1) trusts the requester, and every core listener
  // hears the changed request before this returns.
  virtual void SetAccessRequestPermissions(const std::shared_ptr<AccessRequest>& request,
                                           int32_t permissions) = 0;

 protected:
  ~MasterFolderHost() = default;
};

}  // namespace zuza
