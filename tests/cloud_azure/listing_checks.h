#pragma once
// What the listing tests of both Azure services read and hand over: the
// marker each request of a listing carried, and a reply made by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytevector.h"
#include "http/http_client_response.h"
#include "support/http_stand_in.h"

namespace zuza::azure_listing_test {

// The "marker" of each request ("" for none); a request carries one at most.
inline std::vector<std::string> Markers(const std::vector<StandInRequest>& requests) {
  std::vector<std::string> markers;
  for (const StandInRequest& request : requests) {
    size_t count = 0;
    for (const auto& [name, value] : request.query) count += name == "marker";
    EXPECT_LE(count, 1u) << request.target;
    markers.push_back(request.Query("marker").value_or(""));
  }
  return markers;
}

inline HttpClientResponse Reply(const std::string& body, int status = 200) {
  HttpClientResponse reply;
  reply.status = status;
  reply.body = ByteVector(body.data(), body.size());
  return reply;
}

}  // namespace zuza::azure_listing_test
