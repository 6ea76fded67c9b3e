#pragma once
// EventNotificationsHost: what the notifications ask of the program around
// them, which lives in a layer above (the manager): whether its state is
// loaded and it is not shutting down, the my-devices folder, whether a
// folder is still in its folder list, how many of its folders are the
// user's own and how many sync selectively, and the access requests still
// waiting for a decision.
//
// The manager implements it; tests give a fake. The controller installs it
// for the kinds (SetEventNotificationsHost) while it lives.
//
// Threads: the core message thread, under the core lock.

#include <cstddef>

namespace zuza {

class BaseTransfer;
class VavoMasterFolder;

class EventNotificationsHost {
 public:
  virtual bool IsStateLoaded() const = 0;
  virtual bool IsShuttingDown() const = 0;
  // Null while the device has no my-devices folder.
  virtual VavoMasterFolder* GetMasterFolder() const = 0;
  // The folder (compared by address, never read) is one of the manager's.
  virtual bool HasFolder(const BaseTransfer* folder) const = 0;
  // The folders that are not service folders.
  virtual size_t CountUserFolders() const = 0;
  // The folders, service folders among them, in selective sync.
  virtual size_t CountSelectiveFolders() const = 0;
  virtual size_t CountPendingAccessRequests() const = 0;

 protected:
  ~EventNotificationsHost() = default;
};

// Null while no controller lives.
void SetEventNotificationsHost(EventNotificationsHost* host);
EventNotificationsHost* GetEventNotificationsHost();
// The my-devices folder through the installed host; null without either.
VavoMasterFolder* GetNotificationsMasterFolder();

}  // namespace zuza
