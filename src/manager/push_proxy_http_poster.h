#pragma once
// PushProxyHttpPoster: the push proxy's HTTP side, over the HTTP client
// pool. Each request is a form POST to the page under the base address the
// setting push_proxy_url holds; the answer (status and body, status 0 when
// the exchange failed) comes back on the core message thread unless the
// request was closed first.
//
// Threads: Post and the requests' Close on the core message thread. The
// pool must outlive the poster; answers still travelling when the poster
// goes find their requests closed or run against state they share.

#include <memory>
#include <string_view>

#include "invites/push_proxy.h"

namespace zuza {

class HttpConnectionPool;
class TransferSettings;

class PushProxyHttpPoster final : public PushProxyPoster {
 public:
  PushProxyHttpPoster(HttpConnectionPool& pool, std::shared_ptr<TransferSettings> settings);

  std::shared_ptr<PushProxyRequest> Post(std::string_view page, PushProxyFields fields, Completion done) override;

 private:
  HttpConnectionPool& pool_;
  const std::shared_ptr<TransferSettings> settings_;
};

}  // namespace zuza
