#include "notifications/marketing_notification_controller.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/url.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/run_context.h"
#include "http/http_client_connection.h"
#include "http/http_request.h"
#include "logging/debug_options.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "netconfig/network_lock.h"
#include "notifications/event_notification.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/event_notifications_host.h"
#include "notifications/marketing_notification.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "statistics/stat_common_query.h"

namespace zuza {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// A reply that is not JSON is quoted in the log up to this many bytes.
constexpr size_t kLoggedReplyBytes = 1024;

}  // namespace

MarketingNotificationController::MarketingNotificationController(EventNotificationsController& owner,
                                                                 EventNotificationsHost& host)
    : owner_(owner), host_(host) {}

MarketingNotificationController::~MarketingNotificationController() {
  if (pending_) pending_->Close();
}

void MarketingNotificationController::Load(const BencodedDict* dict) {
  if (dict) {
    ProcessMessages(*dict);
    if (downloaded_ == 0) downloaded_ = dict->GetInt64("_downloaded", 0);
    if (download_attempted_ == 0) download_attempted_ = dict->GetInt64("_download_attempted", 0);
    const BencEntity* id = dict->Find("_last_message_id");
    if (id && last_message_id_.empty()) {
      // Older states wrote the id as a number.
      last_message_id_ = id->IsString() ? id->GetString() : std::to_string(id->GetInt64(0));
    }
  }
  loaded_ = true;
}

void MarketingNotificationController::Save(BencodedDict& dict) const {
  dict.SetInt64("_downloaded", downloaded_);
  dict.SetInt64("_download_attempted", download_attempted_);
  dict.SetStringObj("_last_message_id", last_message_id_);
}

void MarketingNotificationController::Tick() {
  if (!loaded_) return;
  if (!body_.empty() && !pending_) {
    ProcessDownload();
    return;
  }
  if (!host_.IsStateLoaded() || !host_.GetMasterFolder() || pending_) return;
  const int64_t now = GetNotificationTime();
  if (now - downloaded_ < kDownloadInterval) return;
  if (now - download_attempted_ > kAttemptInterval) FetchMarketingMessageFromServer();
}

std::string MarketingNotificationController::BuildQuery(int64_t previous_attempt) const {
  const MarketingFigures figures = host_.GetMarketingFigures();
  const SettingsView main_settings = host_.GetRunContext()->main_settings();
  const bool identified = main_settings->send_statistics.load(std::memory_order_relaxed) != 0;
  const int64_t now = GetNotificationTime();
  std::map<std::string, std::string> parameters;
  parameters["cc"] = std::to_string(main_settings->campaign_code.load(std::memory_order_relaxed));
  if (identified) parameters["cid"] = GetStatComputerId(main_settings);
  const int64_t days = figures.first_engagement != 0 ? (now - figures.first_engagement) / kSecondsPerDay : 0;
  parameters["ed"] = std::to_string(static_cast<uint32_t>(std::max<int64_t>(days, 0)));
  parameters["fil"] = std::to_string(figures.files);
  parameters["fol"] = std::to_string(figures.folders);
  parameters["fs"] = previous_attempt == 0 ? "1" : "0";
  // The server's id goes back as it came, but cannot change the request.
  parameters["lid"] = UrlEncode(last_message_id_);
  parameters["peers"] = std::to_string(figures.peers);
  parameters["refs"] = std::to_string(figures.recent_peers);
  // The start is kept on the monotonic clock: its wall-clock twin is the
  // one to subtract from a wall-clock now.
  const int64_t started = GetStartWallClockTime();
  parameters["ssb"] = std::to_string(started == 0 ? 0 : std::max<int64_t>(CachedWallClockSeconds.load() - started, 0));
  parameters["trfc"] = std::to_string(figures.transfers);
  if (identified && figures.user_id) parameters["uid"] = std::to_string(*figures.user_id);

  std::string query = BuildCommonQuery(main_settings, figures.random_number);
  for (const auto& [key, value] : parameters) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += value;
  }
  return query;
}

void MarketingNotificationController::FetchMarketingMessageFromServer() {
  NetworkLockGuard network;
  if (!loaded_ || pending_) return;
  const std::string server = GetUpdateServerUrl();
  if (server.empty()) {
    if (!told_no_server_) {
      LogMasked(kLogNotifications, "Marketing messages are not fetched: no update server is set");
      told_no_server_ = true;
    }
    return;
  }
  told_no_server_ = false;
  const int64_t previous_attempt = download_attempted_;
  download_attempted_ = GetNotificationTime();
  const std::string url = server + "/promo/p.php?" + BuildQuery(previous_attempt);
  LogMasked(kLogNotifications, "Fetching marketing information from server:  %s", url.c_str());

  body_.clear();
  const uint64_t serial = ++request_serial_;
  std::shared_ptr<HttpClientConnection> connection = HttpClientConnection::CreateAndSend(
      ConnectionPool::Instance(), host_.GetRunContext(), HttpRequest(HttpRequest::kGet, url),
      [this, serial](HttpClientConnection* ended) { OnFetchDone(ended, serial); }, false,
      DataPipeThreadConfig::GetDefaultConfig());
  // A request that could not even start has ended inside the send.
  if (connection && completed_serial_ != serial) pending_ = std::move(connection);
}

void MarketingNotificationController::OnFetchDone(HttpClientConnection* connection, uint64_t serial) {
  completed_serial_ = serial;
  connection->Close();
  if (!host_.IsShuttingDown()) {
    const HttpClientResponse& response = connection->response();
    if (response.status == 200 && response.error == 0) {
      body_.append(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    } else {
      LogMasked(kLogNotifications, "Fetch marketing messages failure: http response(%d)", response.status);
    }
  }
  // The connection's own call is still on the stack: the last reference
  // goes after it.
  if (pending_ && pending_.get() == connection) {
    DataPipeThreadConfig::GetDefaultConfig().post([kept = std::move(pending_)] {});
  }
  pending_.reset();
}

void MarketingNotificationController::ProcessDownload() {
  if (!LOG_ASSERT(!body_.empty())) return;
  std::string_view encoded(body_);
  if (encoded.starts_with("begin")) {
    const size_t line_end = encoded.find('\n');
    encoded = line_end == std::string_view::npos ? std::string_view() : encoded.substr(line_end + 1);
  }
  const std::optional<ByteVector> decoded = Base64Decode(encoded);
  if (!decoded || decoded->empty()) {
    LogMasked(kLogNotifications, "Invalid content encoding from marketing message server.");
  } else {
    std::string text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (text.starts_with("[")) text = "{ \"data\": " + text + " }\n";
    if (ProcessJson(text)) {
      downloaded_ = GetNotificationTime();
      host_.ScheduleSaveState();
    } else {
      LogMasked(kLogNotifications, "Invalid content from marketing message server.");
    }
  }
  body_.clear();
}

bool MarketingNotificationController::ProcessJson(const std::string& text) {
  BencJson json;
  if (json.Parse(text.data(), static_cast<ptrdiff_t>(text.size())) != kJsonOk || json.Parse(nullptr) != kJsonOk) {
    const std::string quoted = text.substr(0, kLoggedReplyBytes);
    LogMasked(kLogNotifications,
              "MarketingNotificationController::ProcessJson(): Could not parse JSON marketing message: %s\n",
              quoted.c_str());
    return false;
  }
  const BencEntity* root = json.Root().At(0);
  const BencodedDict* dict = root ? root->AsDict() : nullptr;
  const BencodedDict empty;
  ProcessMessages(dict ? *dict : empty);
  host_.ScheduleSaveState();
  return true;
}

int MarketingNotificationController::ProcessMessages(const BencodedDict& dict) {
  const BencodedList* data = dict.GetListConst("data");
  if (!data) return -1;
  const std::string lid = dict.GetString("lid");
  if (!lid.empty()) last_message_id_ = lid;
  for (size_t i = 0; i < data->Size(); ++i) {
    const BencodedDict* message = data->GetDictConst(i);
    const std::shared_ptr<EventNotification> made = message ? CreateMarketingNotification(*message) : nullptr;
    if (!made) {
      LogMasked(kLogNotifications, "Marketing message %zu of the reply ignored: not a message this version shows", i);
      continue;
    }
    owner_.AddNotification(made);
  }
  return 0;
}

}  // namespace zuza
