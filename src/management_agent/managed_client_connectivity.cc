// The console's connectivity settings: the events server, the ping
// interval, and the trackers, relays and push proxies its folders use, looked
// up by name (one batch per kind) and installed as the default folder
// configuration once every lookup of a policy has succeeded.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/random_generator.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "folder_config/folder_config.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_event_handler.h"
#include "net/dns_request.h"
#include "net/dns_resolver.h"
#include "netconfig/server_list.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

constexpr char kManagementHostMacro[] = "{MANAGEMENT_HOST}";

using AddressKind = std::vector<SockAddr> ManagedClient::ConnectivityAddresses::*;

struct ServerKind {
  const char* key;
  AddressKind addresses;
};

constexpr ServerKind kServerKinds[] = {
    {"trackers", &ManagedClient::ConnectivityAddresses::trackers},
    {"relays", &ManagedClient::ConnectivityAddresses::relays},
    {"push_proxies", &ManagedClient::ConnectivityAddresses::push_proxies},
};

ServerList ToServerList(const std::vector<SockAddr>& addresses) {
  std::vector<AddressPair> pairs(addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].IsIPv4Form()) {
      pairs[i].ipv4 = addresses[i];
    } else {
      pairs[i].ipv6 = addresses[i];
    }
  }
  ServerList list;
  list.SetFromPairs(pairs);
  return list;
}

}  // namespace

// One policy's lookups. Every completion runs on the core message thread
// (the resolver's default queue), one at a time, so plain counters do.
struct ManagedClient::ConnectivityLookups {
  int lookups_left = 0;      // batches not yet succeeded
  int completions_left = 0;  // batches not yet completed
  int64_t policy_id = -1;
  // The policy's status so far, with what the lookups add to it.
  int status = 0;
  bool bind_port_given = false;
  ConnectivityAddresses addresses;
};

int ManagedClient::ProcessConnectivitySettings(const BencodedDict& section, int64_t policy_id, int status,
                                               bool bind_port_given) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::string> events_servers;
  const std::string events_text = section.GetString("events_servers");
  if (!events_text.empty()) {
    for (const std::string& entry : SplitText(events_text, ';', true)) {
      events_servers.push_back(ExpandManagementHost(entry));
    }
  }
  // No interval (or a useless one) keeps the default: a socket timer of
  // three times nothing would end every connection at once.
  const int64_t interval = section.GetInt64("ping_interval", 0);
  ping_interval_ = interval > 0 && interval <= INT32_MAX / 3 ? static_cast<int32_t>(interval) : kDefaultPingInterval;
  if (socket_) socket_->SetTimerInterval(static_cast<uint32_t>(3 * ping_interval_));
  SetEventsServers(events_servers);

  auto lookups = std::make_shared<ConnectivityLookups>();
  lookups->policy_id = policy_id;
  lookups->status = status;
  lookups->bind_port_given = bind_port_given;
  std::vector<std::pair<AddressKind, std::vector<std::string>>> batches;
  for (const ServerKind& kind : kServerKinds) {
    const std::string text = section.GetString(kind.key);
    if (text.empty()) continue;
    std::vector<std::string> entries = SplitText(text, ';', true);
    for (std::string& entry : entries) entry = ExpandManagementHost(entry);
    batches.emplace_back(kind.addresses, std::move(entries));
  }
  const std::shared_ptr<DnsResolver> resolver = run_context_ ? run_context_->dns_resolver() : nullptr;
  if (!batches.empty() && !resolver) {
    LogSelf(kLogAgentWarning, "ManagedClient: failed to lookup received DNS adresses, err = %d", -1);
    return kPolicyFailed;
  }
  lookups->lookups_left = static_cast<int>(batches.size());
  lookups->completions_left = lookups->lookups_left;
  for (auto& [kind, entries] : batches) {
    auto request = std::make_shared<BatchDnsRequest>(
        std::move(entries), [weak = weak_from_this(), lookups, kind = kind](BatchDnsRequest& done) {
          const std::shared_ptr<ManagedClient> client = weak.lock();
          if (!client) return;
          CoreLock lock;
          client->CompleteConnectivityLookup(*lookups, kind, done);
        });
    resolver->AddRequest(std::move(request));
  }
  if (!batches.empty()) return kPolicyDeferred;

  const int applied = ApplyConnectivitySettings(ConnectivityAddresses());
  LogSelf(kLogAgentMessages, "VYX[%s][%Ld]: applying - connectivity_settings applying status: %d",
          StateToString(state_), static_cast<long long>(context_.policy_id), applied);
  return applied;
}

void ManagedClient::CompleteConnectivityLookup(ConnectivityLookups& lookups, AddressKind kind,
                                               const BatchDnsRequest& request) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (request.error() != 0) {
    LogSelf(kLogAgentWarning, "ManagedClient: failed to lookup received DNS adresses, err = %d", request.error());
    // These settings are never applied: the policy must not pass for
    // current, or it would never be tried again.
    lookups.status |= kPolicyFailed;
  } else {
    std::vector<SockAddr>& addresses = lookups.addresses.*kind;
    addresses.insert(addresses.end(), request.results().begin(), request.results().end());
    if (--lookups.lookups_left == 0) {
      const int applied = ApplyConnectivitySettings(lookups.addresses);
      lookups.status |= applied;
      LogSelf(kLogAgentMessages, "VYX[%s][%Ld]: applying - connectivity_settings applying status: %d",
              StateToString(state_), static_cast<long long>(context_.policy_id), applied);
    }
  }
  if (--lookups.completions_left == 0) {
    FinishPolicyApplication(lookups.policy_id, lookups.status, lookups.bind_port_given);
  }
}

int ManagedClient::ApplyConnectivitySettings(const ConnectivityAddresses& addresses) {
  if (addresses.trackers.empty() && addresses.relays.empty() && addresses.push_proxies.empty()) {
    // Refused (vavo.conf's configuration stays) or none installed.
    if (!FolderConfig::SetDefault(nullptr)) return kPolicyApplied;
    LogSelf(kLogAgentMessages, "ApplyConnectivitySettings: remove the current connectivity settings");
    folder_config_.reset();
    return kPolicyNetworkChanged;
  }
  const ServerList trackers = ToServerList(addresses.trackers);
  const ServerList relays = ToServerList(addresses.relays);
  const ServerList push_proxies = ToServerList(addresses.push_proxies);
  const SettingsView main_settings(g_main_settings);
  if (folder_config_) {
    FolderConfig proposed(main_settings);
    proposed.Init(FolderConfig::Kind::kHost);
    proposed.SetLists(trackers, relays, push_proxies);
    if (!folder_config_->Differs(proposed)) return kPolicyApplied;
  }
  auto config = std::make_shared<FolderConfig>(main_settings);
  config->Init(FolderConfig::Kind::kDefaultSet);
  config->SetLists(trackers, relays, push_proxies);
  folder_config_ = config;
  const bool installed = FolderConfig::SetDefault(std::move(config));
  LogSelf(kLogAgentMessages, "ApplyConnectivitySettings: new settins are applied, folder config set: %d",
          installed ? 1 : 0);
  return state_ == ManagedClientState::CONNECTED ? kPolicyNetworkChanged : kPolicyApplied;
}

void ManagedClient::SetEventsServers(const std::vector<std::string>& servers) {
  // Without servers the events travel over this connection; the stored
  // address stays.
  if (servers.empty()) {
    if (events_) events_->SetEventsSender(GetEventsSenderFunc());
    return;
  }
  const std::string& chosen = servers[RandomUInt32() % servers.size()];
  if (chosen == context_.events_server_address) return;
  context_.events_server_address = chosen;
  if (events_) events_->SetEventsServerUrl(chosen);
}

std::string ManagedClient::ExpandManagementHost(std::string_view entry) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string& address = context_.server_address;
  const size_t colon = address.rfind(':');
  const std::string_view host =
      colon == std::string::npos ? std::string_view(address) : std::string_view(address).substr(0, colon);
  std::string expanded(entry);
  const size_t macro = expanded.find(kManagementHostMacro);
  if (macro != std::string::npos) expanded.replace(macro, sizeof kManagementHostMacro - 1, host);
  return expanded;
}

}  // namespace zuza
