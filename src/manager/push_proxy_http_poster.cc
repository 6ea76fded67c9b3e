#include "manager/push_proxy_http_poster.h"

#include <string>
#include <utility>

#include "core/message_thread.h"
#include "http/http_client_response.h"
#include "http/http_connection_pool.h"
#include "http/http_request.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Core message thread only, apart from the reference the answer carries.
class PendingRequest final : public PushProxyRequest {
 public:
  explicit PendingRequest(PushProxyPoster::Completion done) : done_(std::move(done)) {}
  void Close() override { done_ = nullptr; }

  void Answer(const HttpClientResponse& response) {
    PushProxyPoster::Completion done = std::move(done_);
    done_ = nullptr;
    if (!done) return;
    const std::string body = response.GetBodyAsString();
    done(this, response.error == 0 ? response.status : 0, body);
  }

 private:
  PushProxyPoster::Completion done_;
};

}  // namespace

PushProxyHttpPoster::PushProxyHttpPoster(HttpConnectionPool& pool, std::shared_ptr<TransferSettings> settings)
    : pool_(pool), settings_(std::move(settings)) {}

std::shared_ptr<PushProxyRequest> PushProxyHttpPoster::Post(std::string_view page, PushProxyFields fields,
                                                            Completion done) {
  std::string url = settings_->Get<std::string>(kPushProxyUrl);
  url += page;
  HttpRequest request(HttpRequest::kPost, url);
  if (!request.url().valid) return nullptr;
  for (const auto& [name, value] : fields) request.AddParam(name, value);
  auto pending = std::make_shared<PendingRequest>(std::move(done));
  pool_.SendRequest(
      std::move(request),
      [pending](HttpClientResponse&& response) {
        PostCallbackToMessageThread(
            [pending, response = std::move(response)] { pending->Answer(response); });
      },
      true);
  return pending;
}

}  // namespace zuza
