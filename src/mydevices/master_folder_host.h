#pragma once
// MasterFolderHost: what the my-devices folder and its controller ask of the
// program around them, which lives in a layer above (the manager): whether
// its saved state is loaded, the device's user identity and name, the
// storage directory, the folder list (adding the my-devices folder,
// finding and removing folders by id), the run context that secret
// hand-overs take, and the usage-event queue.
//
// The manager implements it as it implements TransferHost; tests give a
// fake. The host outlives the controller that holds it.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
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
  // The storage directory, without a trailing "/".
  virtual std::string GetStoragePath() const = 0;
  // Adds a folder of the my-devices kind at the directory with the secret
  // (the folder joins from it); null, with *error set, when it could not.
  virtual VavoMasterFolder* AddMasterFolder(const std::string& directory, std::string_view secret,
                                            VAVO_ERROR* error) = 0;
  virtual BaseTransfer* FindFolderById(uint64_t id) const = 0;
  virtual bool RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) = 0;
  // The context secret hand-overs run in; null when there is none (no
  // hand-over is then made).
  virtual std::shared_ptr<RunContext> GetRunContext() const = 0;
  // Queues a usage event without fields; a host without usage statistics
  // drops it.
  virtual void ReportUsageEvent(std::string_view category, std::string_view action) = 0;

 protected:
  ~MasterFolderHost() = default;
};

}  // namespace zuza
