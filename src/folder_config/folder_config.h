#pragma once
// FolderConfig: the servers (trackers, relays, mobile push proxies) that
// peer discovery uses for the folders whose keys point to one configuration
// host. A host's configuration is fetched from "https://<host>/vavo.conf"
// and refreshed every `refresh` seconds; until its first answer, the default
// configuration host is served by the built-in configuration. A default
// configuration (from vavo.conf, kind 2, or from the management console or
// the cache, kind 1) stands for every host while it is set.
//
// The process-wide registry keeps, by host in byte order: every per-host
// configuration it made (weakly: the folders that use one keep it alive),
// the configurations it keeps alive itself (restored from the cache and not
// yet claimed by a folder, or pinned when transfers stop), and the default.
// FolderConfigCache (folder_config_cache.h) saves and restores them with
// vavo.dat.
//
// Threads: a configuration's own fields belong to the core message thread,
// where discovery, invites, the state file and the HTTP answers use them. A
// configuration handed to SetDefault is complete and no longer changed. The
// registry's maps and default sit behind a mutex of their own, because
// vavo.conf is applied from the main thread (at start-up and on SIGHUP)
// while the core message thread may be saving the state file.
//
// Ownership: a configuration keeps its request in flight; the request holds
// the configuration only weakly, so an answer that comes after the last
// holder let go is dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "netconfig/server_list.h"
#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class HttpClientConnection;
class HttpClientResponse;
class PeerID;
class RunContext;
class VavoSerializer;

class FolderConfig : public std::enable_shared_from_this<FolderConfig> {
 public:
  enum class Kind : int32_t {
    kHost = 0,         // fetched for one configuration host
    kDefaultSet = 1,   // default from the management console or the cache
    kDefaultFile = 2,  // default from vavo.conf
  };

  // A per-host configuration: no servers, not loaded, refresh from the
  // config_refresh_interval setting of main_settings (read whenever the
  // configuration falls back on it), never requested.
  explicit FolderConfig(SettingsView main_settings);
  // Closes a request still in flight: a connection is closed before it is
  // let go of.
  ~FolderConfig();
  FolderConfig(const FolderConfig&) = delete;
  FolderConfig& operator=(const FolderConfig&) = delete;

  // The host whose configuration serves the key: the one the folder's secret
  // names, else (and always for a certificate-managed key) the default
  // configuration host.
  static std::string ConfigHost(const FolderKey& key);
  // The URL a host's configuration is fetched from; none unless the host is
  // a plain host name or address with an optional port, so that a host taken
  // from a secret cannot add a path, credentials or a second request line.
  static std::optional<std::string> RequestUrl(std::string_view host);

  // The default when one is set; else the host's live configuration; else a
  // new one over main_settings, registered (the default host's filled from
  // the built-in text).
  static std::shared_ptr<FolderConfig> GetOrCreate(std::string_view host, SettingsView main_settings);
  static std::shared_ptr<FolderConfig> ForFolderKey(const FolderKey& key, SettingsView main_settings);
  // ForFolderKey, after which the folders that hold the configuration keep
  // it alive instead of the registry (each folder's discovery claims its
  // own when it is created).
  static std::shared_ptr<FolderConfig> ClaimForFolderKey(const FolderKey& key, SettingsView main_settings);
  static void RemoveHost(std::string_view host);
  // Keeps every live configuration alive until the state file is saved
  // (when transfers stop).
  static void PinAll();
  // Installs or clears the default; true when it changed. The same default
  // again is refused; so is one of a lower kind than the current, and
  // clearing a default from vavo.conf. Each case logs.
  static bool SetDefault(std::shared_ptr<FolderConfig> config);
  static std::shared_ptr<FolderConfig> GetDefault();
  // True with a default; else false while a live configuration still waits
  // for its first answer or has no trackers.
  static bool AllReady();
  // Drops every configuration and the default: for tests, which leave the
  // process-wide registry as they found it.
  static void ClearRegistry();

  // Empties the configuration and gives it the kind.
  void Init(Kind kind);
  // A configuration that is complete as given: loaded, never requested.
  void SetLists(const ServerList& trackers, const ServerList& relays, const ServerList& push_proxies);
  // Whether any of the three lists names other servers.
  bool Differs(const FolderConfig& other) const;
  // Applies a configuration text (JSON). A list the text lacks keeps the
  // servers it had; a text that does not parse changes no list.
  void Parse(std::string_view json);
  // Parse of the built-in text, for the default configuration host only.
  void ApplyBuiltInDefault(std::string_view host);
  // Starts a request for the key's host when one is due and none is in
  // flight: at once when never asked, then every 30 seconds until loaded,
  // then every `refresh`. Only for a configuration held by a shared
  // pointer, on the core message thread; the answer arrives there too.
  void RequestIfDue(const FolderKey& key, const std::shared_ptr<RunContext>& run_context);
  // The answer to a request: a whole reply of status 200 applies the body;
  // a failed exchange or any other status keeps the lists, and with neither
  // trackers nor relays the configuration counts as not loaded again.
  void CompleteRequest(const HttpClientResponse& response);
  bool requesting() const { return request_ != nullptr; }
  bool IsMobilePushProxy(const SockAddr& address) const;
  // The folder's tracker: chosen from the tracker list with the key id as
  // key; the unset pair when there is none.
  AddressPair PickTracker(const FolderKey& key) const;
  // The relay for the folder and a peer, the same on both devices of the
  // pair: chosen from the relay list with the key's own device id (this
  // device's when the key holds none) and the peer's id combined.
  AddressPair PickRelay(const FolderKey& key, const PeerID& remote) const;
  // Hash proximity for a certificate-managed key, and for a secret of
  // version 2 or later that names no configuration host; rendezvous
  // otherwise.
  static bool UsesClosestHash(const FolderKey& key);

  // The "config" dictionary of the cache and its reading; a cached list with
  // one bad element is read as empty.
  void WriteCache(VavoSerializer* out) const;
  void LoadFromCache(const BencodedDict& config);

  Kind kind() const { return kind_; }
  const ServerList& GetTrackers() const { return trackers_; }
  const ServerList& relays() const { return relays_; }
  const ServerList& mobile_push_proxies() const { return mobile_push_proxies_; }
  // CachedNowSeconds when the last request started; 0 when never.
  int64_t last_request() const { return last_request_; }
  bool loaded() const { return loaded_; }
  // Seconds between requests; 0 or less: never requested.
  int32_t refresh() const { return refresh_; }

 private:
  friend class FolderConfigCache;
  struct Registry;
  static Registry& GetRegistry();

  void LoadTextList(const BencodedDict& root, const char* key, ServerList* list);
  void OnRequestDone(HttpClientConnection* connection);
  bool HasNoServers() const { return trackers_.empty() && relays_.empty(); }
  // config_refresh_interval as it is now.
  int32_t RefreshSetting() const;

  const SettingsView main_settings_;
  Kind kind_ = Kind::kHost;
  ServerList trackers_;
  ServerList relays_;
  ServerList mobile_push_proxies_;
  int64_t last_request_ = 0;
  bool loaded_ = false;
  int32_t refresh_ = 0;
  // The request in flight; none between requests.
  std::shared_ptr<HttpClientConnection> request_;
};

}  // namespace zuza
