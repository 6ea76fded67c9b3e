#pragma once
// The API's 59 REST rows (version 3 first, then version 2) bound to one
// recording handler: each row's user value is its row number, so the test
// sees which route answered, with which parameters.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/api_router.h"
#include "codec/benc_dict.h"

namespace zuza::api_test {

struct RoutedCall {
  uint64_t row = 0;
  BencodedDict params;
};

// The last call; any thread.
class CallLog {
 public:
  void Set(uint64_t row, const BencodedDict& params) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = RoutedCall{row, params};
  }
  std::optional<RoutedCall> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(last_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<RoutedCall> last_;
};

inline CallLog& Calls() {
  static auto* log = new CallLog();
  return *log;
}

// Answers 200 with {"row": N} as the reply.
inline int32_t RecordRoute(uint64_t row, int32_t /*auth*/, BencodedDict& params, std::string& content_type,
                           std::string& body, VavoApiConnection* /*connection*/) {
  Calls().Set(row, params);
  content_type = "application/json";
  body = "{\"row\":" + std::to_string(row) + "}";
  return 200;
}

#define ZUZA_ROW(n, method, path)             \
  ApiRouteEntry {                             \
    kApiMethod##method, path, &RecordRoute, n \
  }
inline constexpr std::array<ApiRouteEntry, 5> kV3Rows = {
    ZUZA_ROW(1, Get, "/api/v3/token"),    ZUZA_ROW(2, Get, "/api/v3/client"),
    ZUZA_ROW(3, Patch, "/api/v3/client"), ZUZA_ROW(4, Patch, "/api/v3/tags"),
    ZUZA_ROW(5, Get, "/api/v3/tags"),
};
inline constexpr std::array<ApiRouteEntry, 54> kV2Rows = {
    ZUZA_ROW(6, Get, "/api/v2/folders"),
    ZUZA_ROW(7, Post, "/api/v2/folders"),
    ZUZA_ROW(8, Get, "/api/v2/folders/activity"),
    ZUZA_ROW(9, Get, "/api/v2/folders/{fid}"),
    ZUZA_ROW(10, Delete, "/api/v2/folders/{fid}"),
    ZUZA_ROW(11, Patch, "/api/v2/folders/{fid}"),
    ZUZA_ROW(12, Get, "/api/v2/folders/{fid}/activity"),
    ZUZA_ROW(13, Get, "/api/v2/folders/{fid}/files"),
    ZUZA_ROW(14, Get, "/api/v2/folders/{fid}/files/{fileid}"),
    ZUZA_ROW(15, Put, "/api/v2/folders/{fid}/files/{fileid}"),
    ZUZA_ROW(16, Patch, "/api/v2/folders/{fid}/files/{fileid}"),
    ZUZA_ROW(17, Get, "/api/v2/folders/{fid}/knownhosts"),
    ZUZA_ROW(18, Post, "/api/v2/folders/{fid}/knownhosts"),
    ZUZA_ROW(19, Delete, "/api/v2/folders/{fid}/knownhosts"),
    ZUZA_ROW(20, Delete, "/api/v2/folders/{fid}/knownhosts/{hid}"),
    ZUZA_ROW(21, Get, "/api/v2/folders/{fid}/peers"),
    ZUZA_ROW(22, Get, "/api/v2/folders/{fid}/peers/{pid}"),
    ZUZA_ROW(23, Get, "/api/v2/folders/{fid}/peers/{pid}/queue"),
    ZUZA_ROW(24, Get, "/api/v2/folders/{fid}/users"),
    ZUZA_ROW(25, Get, "/api/v2/folders/{fid}/users/{uid}"),
    ZUZA_ROW(26, Get, "/api/v2/folders/{fid}/lockedfiles"),
    ZUZA_ROW(27, Post, "/api/v2/folders/{fid}/link"),
    ZUZA_ROW(28, Get, "/api/v2/folders/{fid}/accessrequests"),
    ZUZA_ROW(29, Patch, "/api/v2/folders/{fid}/accessrequests/{ufp}"),
    ZUZA_ROW(30, Get, "/api/v2/token"),
    ZUZA_ROW(31, Get, "/api/v2/client"),
    ZUZA_ROW(32, Put, "/api/v2/client"),
    ZUZA_ROW(33, Patch, "/api/v2/client"),
    ZUZA_ROW(34, Get, "/api/v2/client/settings"),
    ZUZA_ROW(35, Put, "/api/v2/client/settings"),
    ZUZA_ROW(36, Patch, "/api/v2/client/settings"),
    ZUZA_ROW(37, Get, "/api/v2/client/settings/proxy"),
    ZUZA_ROW(38, Put, "/api/v2/client/settings/proxy"),
    ZUZA_ROW(39, Patch, "/api/v2/client/settings/proxy"),
    ZUZA_ROW(40, Get, "/api/v2/client/settings/advanced"),
    ZUZA_ROW(41, Get, "/api/v2/client/settings/advanced/{pname}"),
    ZUZA_ROW(42, Patch, "/api/v2/client/settings/advanced"),
    ZUZA_ROW(43, Post, "/api/v2/client/update"),
    ZUZA_ROW(44, Get, "/api/v2/client/defaultsynclevel"),
    ZUZA_ROW(45, Put, "/api/v2/client/defaultsynclevel"),
    ZUZA_ROW(46, Patch, "/api/v2/client/defaultsynclevel"),
    ZUZA_ROW(47, Get, "/api/v2/client/history"),
    ZUZA_ROW(48, Post, "/api/v2/client/shutdown"),
    ZUZA_ROW(49, Post, "/api/v2/client/suggestedfolderpath"),
    ZUZA_ROW(50, Get, "/api/v2/accessrequests"),
    ZUZA_ROW(51, Get, "/api/v2/owner"),
    ZUZA_ROW(52, Post, "/api/v2/owner"),
    ZUZA_ROW(53, Get, "/api/v2/users"),
    ZUZA_ROW(54, Get, "/api/v2/users/{uid}"),
    ZUZA_ROW(55, Post, "/api/v2/secret"),
    ZUZA_ROW(56, Get, "/api/v2/events"),
    ZUZA_ROW(57, Get, "/api/v2/debug/log"),
    ZUZA_ROW(58, Get, "/api/v2/debug/log.json"),
    ZUZA_ROW(59, Post, "/api/v2/link/parse"),
};
#undef ZUZA_ROW

}  // namespace zuza::api_test
