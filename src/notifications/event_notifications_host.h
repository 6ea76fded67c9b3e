#pragma once
// EventNotificationsHost: what the notifications ask of the program around
// them, which lives in a layer above (the manager): whether its state is
// loaded and it is not shutting down, the my-devices folder, whether a
// folder is still in its folder list, how many of its folders are the
// user's own and how many sync selectively, the access requests still
// waiting for a decision; for the marketing fetch, the figures it reports,
// a save of the state it keeps, and the run context its requests are made
// with.
//
// The manager implements it; tests give a fake. The controller installs it
// for the kinds (SetEventNotificationsHost) while it lives.
//
// Threads: the core message thread, under the core lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace zuza {

class BaseTransfer;
class RunContext;
class VavoMasterFolder;

// What the marketing fetch tells the update server of this device's use:
// counts alone, nothing that names a folder, a file, a device or a peer.
struct MarketingFigures {
  // The folders and jobs of the manager's list, service folders left out.
  uint64_t transfers = 0;
  // Of those, the plain folders, and the files of their trees.
  uint64_t folders = 0;
  uint64_t files = 0;
  // The distinct peer ids among the peers of all of them.
  uint64_t peers = 0;
  // The devices files were shared with (the statistics' recent peers).
  uint64_t recent_peers = 0;
  // Wall-clock seconds of the first transfer of data; 0 while there was none.
  int64_t first_engagement = 0;
  // The statistics collector's random number.
  uint32_t random_number = 0;
  // The number of the user identity, while one is set.
  std::optional<uint64_t> user_id;
};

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
  virtual MarketingFigures GetMarketingFigures() const = 0;
  // The state is written at the next tick.
  virtual void ScheduleSaveState() = 0;
  // Never null: its main settings give the marketing fetch's parameters, and
  // the fetch's connection is made with it.
  virtual const std::shared_ptr<RunContext>& GetRunContext() const = 0;

 protected:
  ~EventNotificationsHost() = default;
};

// Null while no controller lives.
void SetEventNotificationsHost(EventNotificationsHost* host);
EventNotificationsHost* GetEventNotificationsHost();
// The my-devices folder through the installed host; null without either.
VavoMasterFolder* GetNotificationsMasterFolder();

}  // namespace zuza
