#include "folder_config/folder_config.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "codec/vavo_serializer.h"
#include "folder_config/folder_config_registry.h"
#include "http/http_client_connection.h"
#include "http/http_client_response.h"
#include "http/http_request.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "identity/vavo_secret_v1.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "netconfig/service_addresses.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

// The port of a server address given without one.
constexpr uint16_t kDefaultServerPort = 3000;
// How often a configuration that never loaded is asked for again.
constexpr int64_t kUnloadedRetrySeconds = 30;
// The parser's error text is cut as a fixed buffer of this size would cut it.
constexpr size_t kParseErrorLimit = 1024 - 1;

int32_t RefreshSetting() {
  return g_main_settings.config_refresh_interval.load(std::memory_order_relaxed);
}

// An integer value, held in the int32 range; none for any other kind.
std::optional<int32_t> IntegerOf(const BencEntity* value) {
  if (!value || (value->type() != kBencInt && value->type() != kBencInt64)) return std::nullopt;
  const int64_t number = value->GetInt64();
  return static_cast<int32_t>(
      std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A string member as address text; a text with a NUL byte cannot be an
// address and reads as none.
std::string AddressText(const BencodedDict& object, const char* key) {
  size_t length = 0;
  const char* text = object.GetStringPtr(key, &length);
  if (!text || memchr(text, '\0', length) != nullptr) return {};
  return std::string(text, length);
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsAddressLiteralChar(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + uint32_t(c - '0');
  }
  return port >= 1 && port <= 65535;
}

// A host name or IPv4 address, or an IPv6 address in brackets, with an
// optional ":port": nothing that could end the authority of the URL.
bool IsPlainHostPort(std::string_view text) {
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = text.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(), IsAddressLiteralChar)) return false;
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsHostNameChar)) return false;
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && IsPort(rest.substr(1));
}

// The compact address under key, where the element has one: with its port
// (length_with_port bytes) or without (two fewer). False, with the reason
// logged, for another length or bytes that are no address.
bool ReadCachedAddress(const BencodedDict& element, const char* key, size_t length_with_port,
                       const char* name, int index, SockAddr& out) {
  if (!element.Find(key)) return true;
  size_t length = 0;
  const char* bytes = element.GetStringPtr(key, &length);
  if (!bytes || (length != length_with_port && length != length_with_port - 2) ||
      !out.SetCompact(reinterpret_cast<const uint8_t*>(bytes), length)) {
    LogMasked(kLogNetwork, "FolderConfig: Failed to read %s from %S:%d", key, name, index);
    return false;
  }
  LogMaskedStrict(kLogNetwork, "%s %d: %A", key, index, &out);
  return true;
}

// Reads one list of the cache; none, with the reason logged, when an
// element is not a dictionary or holds an address of the wrong length.
std::optional<std::vector<AddressPair>> ReadCachedList(const BencodedDict& config, const char* name) {
  std::vector<AddressPair> pairs;
  const BencodedList* list = config.GetListConst(name);
  if (!list) return pairs;
  for (size_t i = 0; i < list->Size(); ++i) {
    const int index = static_cast<int>(i);
    const BencodedDict* element = list->GetDictConst(i);
    if (!element) {
      LogMasked(kLogNetwork, "FolderConfig: Failed to read dict from %S:%d", name, index);
      return std::nullopt;
    }
    AddressPair pair;
    if (!ReadCachedAddress(*element, "addr", 6, name, index, pair.ipv4) ||
        !ReadCachedAddress(*element, "addr6", 18, name, index, pair.ipv6))
      return std::nullopt;
    pairs.push_back(pair);
  }
  return pairs;
}

void LoadCachedList(const BencodedDict& config, const char* name, ServerList* list) {
  std::optional<std::vector<AddressPair>> pairs = ReadCachedList(config, name);
  if (pairs)
    list->SetFromPairs(*pairs);
  else
    list->Clear();
}

}  // namespace

FolderConfig::FolderConfig() : refresh_(RefreshSetting()) {}

FolderConfig::~FolderConfig() {
  if (request_) request_->Close();
}

FolderConfig::Registry& FolderConfig::GetRegistry() {
  static Registry registry;
  return registry;
}

std::string FolderConfig::ConfigHost(const FolderKey& key) {
  if (!key.IsManaged()) {
    if (const std::shared_ptr<VavoSecret> secret = key.GetSecret()) {
      const std::string_view host = secret->GetConfigHost();
      if (!host.empty()) return std::string(host);
    }
  }
  return kDefaultConfigHost;
}

std::optional<std::string> FolderConfig::RequestUrl(std::string_view host) {
  if (!IsPlainHostPort(host)) return std::nullopt;
  std::string url = "https://";
  url.append(host);
  url.append("/vavo.conf");
  return url;
}

std::shared_ptr<FolderConfig> FolderConfig::GetOrCreate(std::string_view host) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.default_config) return registry.default_config;
  if (auto found = registry.live_configs.find(host); found != registry.live_configs.end()) {
    if (std::shared_ptr<FolderConfig> config = found->second.lock()) return config;
    registry.live_configs.erase(found);
  }
  auto config = std::make_shared<FolderConfig>();
  config->ApplyBuiltInDefault(host);
  registry.live_configs.emplace(std::string(host), config);
  return config;
}

std::shared_ptr<FolderConfig> FolderConfig::ForFolderKey(const FolderKey& key) {
  return GetOrCreate(ConfigHost(key));
}

std::shared_ptr<FolderConfig> FolderConfig::ClaimForFolderKey(const FolderKey& key) {
  const std::string host = ConfigHost(key);
  std::shared_ptr<FolderConfig> config = GetOrCreate(host);
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (auto found = registry.cached_configs.find(host); found != registry.cached_configs.end())
    registry.cached_configs.erase(found);
  return config;
}

void FolderConfig::RemoveHost(std::string_view host) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (auto found = registry.live_configs.find(host); found != registry.live_configs.end())
    registry.live_configs.erase(found);
  if (auto found = registry.cached_configs.find(host); found != registry.cached_configs.end())
    registry.cached_configs.erase(found);
}

void FolderConfig::PinAll() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& [host, weak] : registry.live_configs) {
    if (std::shared_ptr<FolderConfig> config = weak.lock()) registry.cached_configs[host] = std::move(config);
  }
}

bool FolderConfig::SetDefault(std::shared_ptr<FolderConfig> config) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const std::shared_ptr<FolderConfig>& current = registry.default_config;
  if (config == current) {
    LogMasked(kLogNetwork, "FolderConfig: don't set the same config");
    return false;
  }
  if (config && current && config->kind_ < current->kind_) {
    LogMasked(kLogNetwork, "FolderConfig: Skip setting new default folder config");
    return false;
  }
  if (!config && current->kind_ == Kind::kDefaultFile) {
    LogMaskedStrict(kLogNetwork,
                    "FolderConfig: don't allow to reset FolderConfig from the configuration file");
    return false;
  }
  LogMaskedStrict(kLogNetwork, "FolderConfig: Setting new default folder config");
  registry.default_config = std::move(config);
  return true;
}

std::shared_ptr<FolderConfig> FolderConfig::GetDefault() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.default_config;
}

bool FolderConfig::AllReady() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (registry.default_config) return true;
  for (const auto& [host, weak] : registry.live_configs) {
    const std::shared_ptr<FolderConfig> config = weak.lock();
    if (!config) continue;
    const bool awaiting_first_answer = config->refresh_ > 0 && config->last_request_ != 0 && !config->loaded_;
    if (awaiting_first_answer || config->trackers_.empty()) return false;
  }
  return true;
}

void FolderConfig::ClearRegistry() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.live_configs.clear();
  registry.cached_configs.clear();
  registry.default_config.reset();
}

void FolderConfig::Init(Kind kind) {
  kind_ = kind;
  trackers_.Clear();
  relays_.Clear();
  mobile_push_proxies_.Clear();
  loaded_ = false;
  refresh_ = RefreshSetting();
  last_request_ = 0;
}

void FolderConfig::SetLists(const ServerList& trackers, const ServerList& relays,
                            const ServerList& push_proxies) {
  trackers_ = trackers;
  relays_ = relays;
  mobile_push_proxies_ = push_proxies;
  refresh_ = 0;
  loaded_ = true;
}

bool FolderConfig::Differs(const FolderConfig& other) const {
  return trackers_.Differs(other.trackers_) || relays_.Differs(other.relays_) ||
         mobile_push_proxies_.Differs(other.mobile_push_proxies_);
}

void FolderConfig::LoadTextList(const BencodedDict& root, const char* key, ServerList* list) {
  const BencodedList* elements = root.GetListConst(key);
  if (!elements) {
    const char* message = "Failed to get trackers from folder config";
    if (strcmp(key, "relays") == 0) message = "Configuration doesn't contain relays list";
    if (strcmp(key, "mobile_push_proxies") == 0) message = "Configuration doesn't contain push proxies list";
    LogMasked(kLogNetwork, "%s", message);
    return;
  }
  std::vector<std::pair<std::string, std::string>> texts;
  texts.reserve(elements->Size());
  for (size_t i = 0; i < elements->Size(); ++i) {
    const BencodedDict* object = elements->GetDictConst(i);
    if (object)
      texts.emplace_back(AddressText(*object, "addr"), AddressText(*object, "addr6"));
    else
      texts.emplace_back();
  }
  list->SetFromTexts(texts, kDefaultServerPort);
}

void FolderConfig::Parse(std::string_view json) {
  BencJson parser;
  JsonStatus status = parser.Parse(json.data(), static_cast<ptrdiff_t>(json.size()));
  if (status == kJsonOk) status = parser.Parse(nullptr);
  if (status != kJsonOk || parser.Root().Size() == 0) {
    std::string error = parser.ErrorText(json.data(), json.size());
    if (error.size() > kParseErrorLimit) error.resize(kParseErrorLimit);
    LogMasked(kLogNetwork, "Failed to parse folder config. Error: %S", error.c_str());
    if (HasNoServers()) loaded_ = false;
    return;
  }
  // A document that is no object holds none of the keys.
  const BencodedDict empty;
  const BencodedDict* found = parser.Root().GetDictConst(0);
  const BencodedDict& root = found ? *found : empty;
  LoadTextList(root, "trackers", &trackers_);
  LoadTextList(root, "relays", &relays_);
  LoadTextList(root, "mobile_push_proxies", &mobile_push_proxies_);
  refresh_ = IntegerOf(root.Find("refresh")).value_or(RefreshSetting());
  loaded_ = true;
}

void FolderConfig::ApplyBuiltInDefault(std::string_view host) {
  if (host == kDefaultConfigHost) Parse(kDefaultFolderConfigJson);
}

void FolderConfig::RequestIfDue(const FolderKey& key, const std::shared_ptr<RunContext>& run_context) {
  if (refresh_ <= 0) return;
  const int64_t now = CachedNowSeconds.load();
  const int64_t interval = loaded_ ? refresh_ : kUnloadedRetrySeconds;
  if (last_request_ != 0 && now - last_request_ < interval) return;
  if (request_) return;
  // A host a secret names that is no plain host is never asked.
  const std::optional<std::string> url = RequestUrl(ConfigHost(key));
  std::shared_ptr<HttpClientConnection> connection;
  if (url) {
    LogMaskedStrict(kLogNetwork, "Requesting folder config %S", url->c_str());
    // None while the pool takes no connections (shutdown).
    connection = HttpClientConnection::CreateAndSend(
        ConnectionPool::Instance(), run_context, HttpRequest(HttpRequest::kGet, *url),
        [weak = weak_from_this()](HttpClientConnection* ended) {
          if (const std::shared_ptr<FolderConfig> config = weak.lock()) {
            config->OnRequestDone(ended);
          } else {
            ended->Close();
          }
        },
        false, DataPipeThreadConfig::GetDefaultConfig());
  }
  if (!connection) {
    if (HasNoServers()) loaded_ = false;
    return;
  }
  // A request that could not even start has ended inside the send; it
  // still counts as asked, so that the next try waits its interval.
  last_request_ = now;
  if (connection->phase() < HttpClientConnection::Phase::kClosed) request_ = std::move(connection);
}

void FolderConfig::OnRequestDone(HttpClientConnection* connection) {
  CompleteRequest(connection->response());
  connection->Close();
  // The connection's own call is still on the stack: the last reference
  // goes after it.
  if (request_.get() == connection) DataPipeThreadConfig::GetDefaultConfig().post([kept = std::move(request_)] {});
  request_.reset();
}

void FolderConfig::CompleteRequest(const HttpClientResponse& response) {
  if (response.error == 0 && response.status == 200)
    Parse(response.GetBodyAsString());
  else if (HasNoServers())
    loaded_ = false;
}

bool FolderConfig::UsesClosestHash(const FolderKey& key) {
  if (key.IsManaged()) return true;
  const std::shared_ptr<VavoSecret> secret = key.GetSecret();
  if (!secret || dynamic_cast<const VavoSecret_v1*>(secret.get())) return false;
  return secret->GetConfigHost().empty();
}

AddressPair FolderConfig::PickTracker(const FolderKey& key) const {
  return trackers_.Select(key.GetKeyId(), UsesClosestHash(key));
}

AddressPair FolderConfig::PickRelay(const FolderKey& key, const PeerID& remote) const {
  const PeerID own = PeerIdOrLocal(key.GetPeerId());
  // Ids of another format, and no id at all, always meet by rendezvous.
  const bool closest_hash = remote.IsSet() && remote.bytes()[0] < 16 && UsesClosestHash(key);
  return relays_.SelectWithXorKey(own.bytes(), remote.bytes(), closest_hash);
}

bool FolderConfig::IsMobilePushProxy(const SockAddr& address) const {
  return mobile_push_proxies_.Contains(address);
}

void FolderConfig::WriteCache(VavoSerializer* out) const {
  out->AppendRaw("d");
  out->AppendString("trackers");
  trackers_.Write(out);
  out->AppendString("relays");
  relays_.Write(out);
  out->AppendString("mobile_push_proxies");
  mobile_push_proxies_.Write(out);
  out->AppendString("refresh").AppendInt(refresh_);
  out->AppendRaw("e");
}

void FolderConfig::LoadFromCache(const BencodedDict& config) {
  LogMaskedStrict(kLogNetwork, "Cached trackers:");
  LoadCachedList(config, "trackers", &trackers_);
  LogMaskedStrict(kLogNetwork, "Cached relays:");
  LoadCachedList(config, "relays", &relays_);
  LogMaskedStrict(kLogNetwork, "Cached mobile proxies:");
  LoadCachedList(config, "mobile_push_proxies", &mobile_push_proxies_);
  refresh_ = IntegerOf(config.Find("refresh")).value_or(RefreshSetting());
  LogMaskedStrict(kLogNetwork, "Refresh interval from cache: %d", refresh_);
  loaded_ = true;
}

}  // namespace zuza
