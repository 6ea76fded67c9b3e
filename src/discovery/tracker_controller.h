#pragma once
// Tracker::Controller: the process-wide client side of the tracker
// protocol. Every folder's discovery registers with it (RequestPeers) to
// learn the folder's peers; it picks the folder's trackers from the folder
// configuration (one in "lb" mode, all of them in "ha" mode), keeps one
// Tracker::Server per tracker shared by all folders, sends each folder's
// get_peers request to its connected trackers, routes every reply to the
// folders whose share id it names, tells the folders of the failures of the
// trackers they use, and hands the tracker's clock to the core's clock
// check.
//
// Request timing: a folder's request goes out when its registration is
// made or its trackers change, at most once per 300 seconds otherwise, and
// again whenever one of its trackers connects or moves to a better
// connection.
//
// Threads: the core message thread only; nothing here is locked. Listener
// calls are made while the registrations are walked: a listener may
// register or remove itself (or another) from inside the call.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "discovery/tracker_message_listener.h"
#include "discovery/tracker_server.h"
#include "netconfig/server_list.h"
#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class TransferSettings;

namespace Tracker {

class Controller : public Server::IListener {
 public:
  // Seconds within which an unchanged registration sends no new request.
  static constexpr int64_t kRequestIntervalSeconds = 300;

  Controller();
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  static Controller& Instance();

  // The global settings new servers read; null reads the defaults.
  void SetSettings(std::shared_ptr<TransferSettings> settings);
  // The main settings the trackers are picked by (tracker_mode) and new
  // servers read; handed in by the manager at its start. A server made
  // before is a programming error (fatal); until then one tracker is picked
  // per folder, as in the default mode.
  void SetMainSettings(SettingsView settings);

  // Registers or refreshes the listener for the folder and sends its
  // request where it is due. Nothing happens while the folder has no
  // trackers. main_settings is the caller's, for a folder configuration
  // the look-up makes.
  void RequestPeers(const std::shared_ptr<FolderKey>& key, IMessageListener* listener,
                    const std::set<std::string>& labels, SettingsView main_settings);
  // Removes every registration of the listener, releasing its servers.
  void RemoveListener(IMessageListener* listener);
  // Removes every registration and forgets every server; the flag and the
  // preferred connection stay.
  void Reset();
  // Tests: Reset, and the flag and the preferred connection back to their
  // start values, as in a new process.
  void ResetForTesting();

  // False while some live server is connected.
  bool HasNoConnectedTracker() const;
  // Whether any RequestPeers found trackers to ask.
  bool HavePeersBeenRequested() const { return peers_requested_; }
  // Server::GetStatus of every live server, in address order.
  void GetStatus(BencodedDict& out) const;
  // Every server known, live or not, in address order: a copy, so that the
  // caller may walk it while servers come and go.
  std::vector<std::weak_ptr<Server>> GetServers() const;
  std::weak_ptr<Server> FindServer(const AddressPair& tracker) const;
  // The live server of the pair (asked to connect), else a new one.
  std::shared_ptr<Server> GetOrCreateServer(const AddressPair& tracker);

  // Server::IListener.
  void OnServerMessage(const std::shared_ptr<Server>& server, const BencodedDict& message) override;
  void OnServerState(const std::shared_ptr<Server>& server, Server::State state) override;
  int& GetPreferredConnection() override { return preferred_connection_; }

  // The servers the listener's registration holds; empty without one.
  std::vector<std::shared_ptr<Server>> GetServersOf(const IMessageListener* listener) const;

 private:
  struct Registration {
    std::vector<std::shared_ptr<Server>> servers;
    IMessageListener* listener = nullptr;
    std::shared_ptr<FolderKey> key;
    int64_t last_request = 0;  // CachedNowSeconds
  };
  struct PairLess {
    bool operator()(const AddressPair& a, const AddressPair& b) const;
  };

  // The main settings handed in; fatal before.
  SettingsView main_settings() const;
  // True only when the tracker_mode setting is exactly "ha".
  bool IsHighAvailabilityMode() const;
  // The listener's registration for the key, or null once it is gone (a
  // listener call may have changed the list).
  Registration* StillRegistered(IMessageListener* listener, const std::shared_ptr<FolderKey>& key);

  std::vector<Registration> registrations_;
  std::map<AddressPair, std::weak_ptr<Server>, PairLess> servers_;
  std::shared_ptr<TransferSettings> settings_;
  std::optional<SettingsView> main_settings_;
  bool peers_requested_ = false;
  int preferred_connection_ = Server::kNoSlot;
};

}  // namespace Tracker
}  // namespace zuza
