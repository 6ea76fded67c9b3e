#include "discovery/tracker_controller.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/templates.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "discovery/tracker_request.h"
#include "folder_config/folder_config.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

bool SameServers(const std::vector<std::shared_ptr<Tracker::Server>>& a,
                 const std::vector<std::shared_ptr<Tracker::Server>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& server : b) {
    if (std::find(a.begin(), a.end(), server) == a.end()) return false;
  }
  return true;
}

bool HoldsServer(const std::vector<std::shared_ptr<Tracker::Server>>& servers, const Tracker::Server* server) {
  return std::any_of(servers.begin(), servers.end(), [server](const auto& held) { return held.get() == server; });
}

bool SameShare(const FolderKey& key, const uint8_t* share, size_t length) {
  const ByteVector& id = key.GetKeyId();
  return id.size() == length && (length == 0 || memcmp(id.data(), share, length) == 0);
}

}  // namespace

namespace Tracker {

bool Controller::PairLess::operator()(const AddressPair& a, const AddressPair& b) const {
  const int first = a.ipv4.Compare(b.ipv4);
  if (first != 0) return first < 0;
  return a.ipv6.Compare(b.ipv6) < 0;
}

Controller::Controller() = default;
Controller::~Controller() = default;

Controller& Controller::Instance() {
  static Controller controller;
  return controller;
}

void Controller::SetSettings(std::shared_ptr<TransferSettings> settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  settings_ = std::move(settings);
}

void Controller::SetMainSettings(SettingsView settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  main_settings_ = settings;
}

SettingsView Controller::main_settings() const {
  // Servers, and requests for them, are made only once the manager has
  // started, and handed these.
  FATAL_ASSERT(main_settings_.has_value());
  return *main_settings_;
}

bool Controller::IsHighAvailabilityMode() const {
  return main_settings_ && (*main_settings_)->tracker_mode.Get().value_or("") == "ha";
}

std::shared_ptr<Server> Controller::GetOrCreateServer(const AddressPair& tracker) {
  ZUZA_DCHECK_CORE_LOCKED();
  auto found = servers_.find(tracker);
  if (found != servers_.end()) {
    if (std::shared_ptr<Server> server = found->second.lock()) {
      server->Connect();
      return server;
    }
  }
  auto server = std::make_shared<Server>(settings_, main_settings(), this, tracker.ipv4, tracker.ipv6);
  servers_[tracker] = server;
  server->Connect();
  return server;
}

std::weak_ptr<Server> Controller::FindServer(const AddressPair& tracker) const {
  ZUZA_DCHECK_CORE_LOCKED();
  auto found = servers_.find(tracker);
  return found == servers_.end() ? std::weak_ptr<Server>() : found->second;
}

void Controller::RequestPeers(const std::shared_ptr<FolderKey>& key, IMessageListener* listener,
                              const std::set<std::string>& labels, SettingsView main_settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!key || !listener) return;
  const std::shared_ptr<FolderConfig> config = FolderConfig::ForFolderKey(*key, main_settings);
  if (!config) return;
  const ServerList& trackers = config->GetTrackers();
  if (trackers.empty()) return;

  std::vector<std::shared_ptr<Server>> chosen;
  const bool high_availability = IsHighAvailabilityMode();
  if (high_availability) {
    for (const ServerEntry& entry : trackers.entries()) {
      AddressPair pair;
      pair.ipv4 = entry.ipv4;
      pair.ipv6 = entry.ipv6;
      std::shared_ptr<Server> server = GetOrCreateServer(pair);
      if (!HoldsServer(chosen, server.get())) chosen.push_back(std::move(server));
    }
  } else {
    chosen.push_back(GetOrCreateServer(config->PickTracker(*key)));
  }

  const int64_t now = CachedNowSeconds.load();
  auto found = std::find_if(registrations_.begin(), registrations_.end(),
                            [listener](const Registration& r) { return r.listener == listener; });
  if (found != registrations_.end()) {
    Registration& registration = *found;
    const bool recent = now - registration.last_request <= kRequestIntervalSeconds;
    if (SameServers(registration.servers, chosen) && recent) {
      peers_requested_ = true;
      return;
    }
    registration.servers = chosen;
    if (high_availability && chosen.size() != 1 && recent) {
      peers_requested_ = true;
      return;
    }
    registration.last_request = now;
  } else {
    registrations_.push_back(Registration{chosen, listener, key, now});
  }

  BencodedDict request;
  BuildGetPeersRequest(request, *key, labels, main_settings);
  for (const std::shared_ptr<Server>& server : chosen) {
    if (server->GetState() != Server::State::kConnected) continue;
    const AddressPair pair = server->GetAddresses();
    LogMasked(kLogNetwork, "TRACKER[%A, %A] requesting peers for [%O]", &pair.ipv4, &pair.ipv6,
              static_cast<const StringSerializable*>(key.get()));
    server->Send(request);
  }
  peers_requested_ = true;
}

void Controller::RemoveListener(IMessageListener* listener) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The servers are let go of after the list is consistent: a dying server
  // closes its connections, which report nothing more.
  const std::vector<Registration> removed =
      TakeIf(registrations_, [listener](const Registration& entry) { return entry.listener == listener; });
}

void Controller::Reset() {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<Registration> removed = std::move(registrations_);
  registrations_.clear();
  servers_.clear();
  removed.clear();
}

void Controller::ResetForTesting() {
  ZUZA_DCHECK_CORE_LOCKED();
  Reset();
  peers_requested_ = false;
  preferred_connection_ = Server::kNoSlot;
}

bool Controller::HasNoConnectedTracker() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const auto& [pair, weak] : servers_) {
    const std::shared_ptr<Server> server = weak.lock();
    if (server && server->GetState() == Server::State::kConnected) return false;
  }
  return true;
}

void Controller::GetStatus(BencodedDict& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const auto& [pair, weak] : servers_) {
    if (const std::shared_ptr<Server> server = weak.lock()) server->GetStatus(out);
  }
}

std::vector<std::weak_ptr<Server>> Controller::GetServers() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::weak_ptr<Server>> servers;
  servers.reserve(servers_.size());
  for (const auto& [pair, weak] : servers_) servers.push_back(weak);
  return servers;
}

std::vector<std::shared_ptr<Server>> Controller::GetServersOf(const IMessageListener* listener) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const Registration& registration : registrations_) {
    if (registration.listener == listener) return registration.servers;
  }
  return {};
}

Controller::Registration* Controller::StillRegistered(IMessageListener* listener,
                                                      const std::shared_ptr<FolderKey>& key) {
  for (Registration& registration : registrations_) {
    if (registration.listener == listener && registration.key == key) return &registration;
  }
  return nullptr;
}

void Controller::OnServerMessage(const std::shared_ptr<Server>& server, const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  const AddressPair pair = server->GetAddresses();
  if (const int64_t time = message.GetInt64("time", 0); time != 0) {
    LogMasked(kLogNetwork, "Tracker [%A, %A] time is %t", &pair.ipv4, &pair.ipv6, time);
    if (CoreState* core = GetCoreState()) core->SetTrackerTime(time);
  }
  size_t length = 0;
  const char* share = message.GetStringPtr("share", &length);
  if (!share) return;
  // The listeners are taken first: one may register or leave while another
  // is being told, and only those still registered are told.
  std::vector<std::pair<IMessageListener*, std::shared_ptr<FolderKey>>> targets;
  for (const Registration& registration : registrations_) {
    if (registration.key && SameShare(*registration.key, reinterpret_cast<const uint8_t*>(share), length))
      targets.emplace_back(registration.listener, registration.key);
  }
  for (const auto& [listener, key] : targets) {
    if (StillRegistered(listener, key)) listener->OnTrackerMessage(pair, message);
  }
}

void Controller::OnServerState(const std::shared_ptr<Server>& server, Server::State state) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state == Server::State::kConnected) {
    for (const auto& [pair, weak] : servers_) {
      if (const std::shared_ptr<Server> live = weak.lock())
        preferred_connection_ = std::min(preferred_connection_, live->GetBestConnection());
    }
    const AddressPair pair = server->GetAddresses();
    for (const Registration& registration : registrations_) {
      if (!HoldsServer(registration.servers, server.get())) continue;
      LogMasked(kLogNetwork, "TRACKER[%A, %A] requesting peers for [%O]", &pair.ipv4, &pair.ipv6,
                static_cast<const StringSerializable*>(registration.key.get()));
      BencodedDict request;
      BuildGetPeersRequest(request, *registration.key, {}, main_settings());
      server->Send(request);
    }
    return;
  }
  if (state != Server::State::kFailed) return;
  ConnectionErrors errors;
  for (int slot = 0; slot < Server::kSlotCount; ++slot) {
    const Server::ConnectionRecord& record = server->GetRecord(slot);
    if (record.error != 0) errors[slot] = ConnectionError{record.error, record.message};
  }
  const AddressPair pair = server->GetAddresses();
  std::vector<std::pair<IMessageListener*, std::shared_ptr<FolderKey>>> targets;
  for (const Registration& registration : registrations_) {
    if (HoldsServer(registration.servers, server.get())) targets.emplace_back(registration.listener, registration.key);
  }
  for (const auto& [listener, key] : targets) {
    if (StillRegistered(listener, key)) listener->OnTrackerError(pair, errors);
  }
}

}  // namespace Tracker
}  // namespace zuza
