#pragma once
// The push proxy: an outside HTTPS relay through which a joining device
// leaves its access request for a master it cannot reach, and the master
// collects such requests and posts its answers. The invites compose the
// requests (their form fields, in order) and read the answers; the HTTP
// side belongs to a poster that the program installs (SetPushProxyPoster)
// while it exists. Without one every request "cannot be made".
//
// Threads: the core message thread. A completion comes back on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuza {

// Form fields, in the order they are added.
using PushProxyFields = std::vector<std::pair<std::string, std::string>>;

// One request in flight.
class PushProxyRequest {
 public:
  virtual ~PushProxyRequest() = default;
  // Ends the request; its completion does not run after this.
  virtual void Close() = 0;
};

class PushProxyPoster {
 public:
  // The HTTP status and the body of the answer.
  using Completion = std::function<void(PushProxyRequest* request, int32_t status, std::string_view body)>;

  // Posts the fields to the page under the proxy's base address ("/get_access.php"
  // and so on). Null when the request cannot be made; the completion then
  // never runs.
  virtual std::shared_ptr<PushProxyRequest> Post(std::string_view page, PushProxyFields fields,
                                                 Completion done) = 0;

 protected:
  ~PushProxyPoster() = default;
};

void SetPushProxyPoster(PushProxyPoster* poster);
// Null while none is installed.
PushProxyPoster* GetPushProxyPoster();

}  // namespace zuza
