#include "webui/auto_updater.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "base/url.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "core/vavo_core_listener.h"
#include "http/http_client_connection.h"
#include "http/http_request.h"
#include "identity/peer_id.h"
#include "logging/debug_options.h"
#include "manager/vavo_manager.h"
#include "mydevices/md_device_info.h"
#include "mydevices/vavo_master_folder.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "netconfig/network_lock.h"
#include "peers/vavo_peer.h"
#include "platform/os_info_posix.h"
#include "statistics/stat_common_query.h"

namespace zuza {

namespace {

// The owner's devices as the my-devices folder knows them: how many besides
// this one, how many of the folder's peers that are listed devices are
// online, and how many of those run each version.
void AddDeviceFigures(VavoMasterFolder& folder, std::map<std::string, std::string>& parameters) {
  const size_t devices = folder.GetDeviceList().size();
  uint32_t online = 0;
  std::map<uint32_t, uint32_t> versions;
  for (const std::shared_ptr<VavoPeer>& peer : folder.GetPeers()) {
    const VavoMasterFolder::DeviceInfo* device = folder.FindDevice(peer->GetPeerID());
    if (!device) continue;
    if (peer->IsReachable()) ++online;
    ++versions[device->GetCurVersion()];
  }
  parameters.emplace("lpnum", FormatString("%u", static_cast<unsigned>(devices > 0 ? devices - 1 : 0)));
  parameters.emplace("lponline", FormatString("%u", online));
  unsigned n = 0;
  for (const auto& [version, count] : versions) {
    ++n;
    parameters.emplace(FormatString("lpv_%u", n), FormatString("%d", static_cast<int>(version)));
    parameters.emplace(FormatString("lpv_%u_n", n), FormatString("%u", count));
  }
}

std::string CutToUrlBuffer(std::string text) {
  if (text.size() >= AutoUpdater::kMaxUrlBytes) text.resize(AutoUpdater::kMaxUrlBytes - 1);
  return text;
}

}  // namespace

std::string GetUpdateCheckUrl() { return GetUpdateServerUrl() + "/cfu.php"; }

AutoUpdater& GetAutoUpdater() {
  // Kept to the process's end: the main loop's last hook may still cancel
  // a check while static objects are destroyed.
  static NoDestructor<AutoUpdater> updater;
  return *updater;
}

AutoUpdater::~AutoUpdater() {
  if (connection_) connection_->Close();
}

std::map<std::string, std::string> AutoUpdater::BuildParameters(uint32_t flags) {
  const UsageCounters& counters = GetUsageCounters();
  std::map<std::string, std::string> parameters =
      BuildCommonParameters(SettingsView(g_main_settings), static_cast<uint32_t>(counters.GetRandomNumber()));
  if (IsManagerStateLoaded()) {
    CoreLock lock;
    VavoManager* manager = GetVavoManager();
    if (VavoMasterFolder* folder = manager ? manager->GetMasterFolder() : nullptr) {
      AddDeviceFigures(*folder, parameters);
    }
  }
  parameters.emplace("tbd", FormatString("%u", static_cast<unsigned>(counters.GetTotalDownloadBytes())));
  parameters.emplace("tbu", FormatString("%u", static_cast<unsigned>(counters.GetTotalUploadBytes())));
  parameters.emplace("arch", OSInfo().machine);
  parameters.emplace("wsu", (flags & kAfterVersionChange) != 0 ? "1" : "0");
  return parameters;
}

std::string AutoUpdater::BuildCheckUrl(uint32_t flags) {
  std::string url = CutToUrlBuffer(GetUpdateCheckUrl());
  std::string query;
  for (const auto& [key, value] : BuildParameters(flags)) {
    query += query.empty() ? '?' : '&';
    query += SpacesToPercent20(key);
    query += '=';
    query += SpacesToPercent20(value);
  }
  if ((flags & kForced) != 0) query += "&forced=1";
  return CutToUrlBuffer(url + query);
}

bool AutoUpdater::CheckNewVersion(uint32_t flags) {
  CoreLock lock;
  if (GetState() == State::kInFlight) return false;
  if (GetUpdateServerUrl().empty()) {
    LogLine("Update check: no update server is set, nothing is asked");
    empty_ = false;
    state_.store(State::kFailed, std::memory_order_release);
    return true;
  }
  const std::string url = BuildCheckUrl(flags);
  state_.store(State::kInFlight, std::memory_order_release);
  VavoManager* manager = GetVavoManager();
  if (!IsManagerStateLoaded() || !manager) {
    // Nothing may go out before the state is read: the check ends as an
    // empty answer.
    LogLine("Update check before the state is loaded, not sent: %s", url.c_str());
    TakeAnswer(200, "de");
    return true;
  }
  LogLine("Checking for a new version: %s", url.c_str());
  NetworkLockGuard network;
  const uint64_t serial = ++request_serial_;
  std::shared_ptr<HttpClientConnection> connection = HttpClientConnection::CreateAndSend(
      ConnectionPool::Instance(), manager->GetRunContext(), HttpRequest(HttpRequest::kGet, url),
      [this, serial](HttpClientConnection* ended) { OnCheckDone(ended, serial); }, false,
      DataPipeThreadConfig::GetDefaultConfig());
  // A request that could not even start has ended inside the send; a pool
  // that takes no connections (at shutdown) leaves the check in flight.
  if (connection && completed_serial_ != serial) connection_ = std::move(connection);
  return true;
}

void AutoUpdater::Cancel() {
  CoreLock lock;
  if (!connection_) return;
  connection_->Close();
  connection_.reset();
}

void AutoUpdater::OnCheckDone(HttpClientConnection* connection, uint64_t serial) {
  completed_serial_ = serial;
  connection->Close();
  const HttpClientResponse& response = connection->response();
  const std::string body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  TakeAnswer(response.error == 0 ? response.status : -1, body);
  // The connection's own call is still on the stack: the last reference
  // goes after it.
  if (connection_ && connection_.get() == connection) {
    DataPipeThreadConfig::GetDefaultConfig().post([kept = std::move(connection_)] {});
  }
  connection_.reset();
}

void AutoUpdater::TakeAnswer(int status, const std::string& body) {
  BencEntity parsed;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  const BencodedDict* dict = nullptr;
  if (status == 200 && !body.empty() && ParseBencoded(bytes, &parsed, bytes + body.size())) dict = parsed.AsDict();
  if (!dict) {
    if (status != 200) {
      LogLine("Update check failed: http response(%d)", status);
    } else {
      LogLine("Update check failed: the answer is no bencoded dictionary (%u bytes)",
              static_cast<unsigned>(body.size()));
    }
    empty_ = false;
    state_.store(State::kFailed, std::memory_order_release);
    return;
  }
  const BencodedDict* update = dict->GetDictConst("update");
  answer_ = update ? *update : *dict;
  empty_ = answer_.Size() == 0;
  state_.store(State::kAnswered, std::memory_order_release);
  if (!empty_) GetCoreListenerList().Notify(&VavoCoreListener::OnNewVersionAvailable);
}

bool AutoUpdater::HoldsAnswer() const {
  const State state = GetState();
  return state != State::kNoCheck && state != State::kFailed && !empty_;
}

int32_t AutoUpdater::GetNewVersion() const { return HoldsAnswer() ? answer_.GetInt("u.ver", 0) : 0; }

std::string AutoUpdater::GetNewVersionMessage() const { return HoldsAnswer() ? answer_.GetString("u.msg") : ""; }

std::string AutoUpdater::GetDownloadUrl() const {
  return HoldsAnswer() ? answer_.GetString("u.url") : GetUpdateCheckUrl();
}

}  // namespace zuza
