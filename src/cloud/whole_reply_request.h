#pragma once
// WholeReplyRequest: a request of one exchange whose response the reply
// fills whole, over any store's request base (the connection's contract,
// cloud_connection.h). Each reply replaces the whole response, so after a
// retry it tells of the last attempt only, and the request never asks to be
// sent again. A response that reads more than the status has a static
// From(reply); a bare one is made from the reply.
//
// Threads as for the store's request base: the connection's send path gives
// the request its replies; its creator reads the response once it finished.

#include "http/http_client_response.h"

namespace zuza {

template <typename Base, typename Response>
class WholeReplyRequest : public Base {
 public:
  using Base::Base;

  bool TakeResponse(HttpClientResponse& reply) final {
    if constexpr (requires { Response::From(reply); }) {
      response = Response::From(reply);
    } else {
      response = Response(reply);
    }
    return true;
  }

  Response response;
};

}  // namespace zuza
