#include "statistics/email_collection.h"

#include <atomic>
#include <span>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/url.h"
#include "codec/base64.h"
#include "core/message_thread.h"
#include "http/http_client_connection.h"
#include "http/http_request.h"
#include "logging/debug_options.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "settings/settings_file.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat.h"
#include "statistics/stat_common_query.h"

namespace zuza {

EmailCollection::~EmailCollection() {
  if (connection_) connection_->Close();
}

std::string EmailCollection::BuildUrl(SettingsView main_settings, std::string_view base_url,
                                      std::string_view email, std::string_view target) {
  std::string url(base_url);
  url += "/subscribe.php?email=";
  url += Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(email.data()), email.size()));
  url += "&target=";
  url += UrlEncode(target);
  if (main_settings->send_statistics.load(std::memory_order_relaxed) != 0) {
    url += "&id=";
    url += GetStatComputerId(main_settings);
  }
  return url;
}

void EmailCollection::SetEmail(MainSettings& main_settings, std::string_view email, std::string_view target) {
  main_settings.is_email_set.store(1, std::memory_order_relaxed);
  SaveSettings();
  // The option, else the deployment's address: without either nothing
  // leaves the machine.
  const std::string base_url = GetUpdateServerUrl();
  if (base_url.empty()) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) LogLine("The e-mail subscription is not sent: no update server is configured");
    return;
  }
  const SessionStatHost* host = GetStat().host();
  if (!host) return;
  std::shared_ptr<HttpClientConnection> connection = ConnectionPool::Instance().MakeConnection<HttpClientConnection>(
      host->GetRunContext(), false, DataPipeThreadConfig::GetDefaultConfig(), nullptr);
  if (!connection) return;
  if (connection_) connection_->Close();
  connection_ = connection;
  connection->SendRequest(
      HttpRequest(HttpRequest::kGet, BuildUrl(SettingsView(main_settings), base_url, email, target)),
      [this](HttpClientConnection* done) {
        if (connection_.get() != done) return;
        std::shared_ptr<HttpClientConnection> kept = std::move(connection_);
        kept->Close();
        // Released after the connection's own call returns.
        PostCallbackToMessageThread([kept = std::move(kept)] {});
      });
}

EmailCollection& GetEmailCollection() {
  static NoDestructor<EmailCollection> collection;
  return *collection;
}

}  // namespace zuza
