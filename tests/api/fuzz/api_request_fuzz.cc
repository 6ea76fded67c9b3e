// A REST request from a client: any method code, path and JSON body must
// become parameters and a routing answer of the 59-row tree without a
// crash; a routed request carries the path and method it was routed with.
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "api/api_json_body.h"
#include "api/api_reply.h"
#include "api/api_router.h"
#include "api/route_table.h"
#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "codec/benc_dict.h"

using namespace zuza;

// One byte of method code, the path up to a LF, then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogWriter quiet;
  InstallLogWriter(&quiet);
  // Registered once for the whole run; the routers are never destroyed.
  static std::unique_ptr<ApiRouter> v3 = CreateApiRouter(api_test::kV3Rows);
  static std::unique_ptr<ApiRouter> v2 = CreateApiRouter(api_test::kV2Rows);
  if (size == 0) return 0;
  const uint64_t method = data[0] % 9;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t line_end = rest.find('\n');
  const std::string path(rest.substr(0, line_end));
  const std::string_view body =
      line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);

  BencodedDict params =
      ParseApiJsonBody(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), method, path);
  const bool rest_path = IsRestPath(path);
  std::string content_type = "application/json";
  std::string reply_body;
  const int32_t status = RouteRestRequest(path, method, 1, params, content_type, reply_body, nullptr);
  if (status != 0 && status != 200) abort();
  if (status == 200) {
    if (!rest_path) abort();
    std::optional<api_test::RoutedCall> call = api_test::Calls().Take();
    if (!call || call->row == 0 || call->row > 59) abort();
    if (!call->params.Find("##PATH") || !call->params.Find("##METHOD")) abort();
  }
  BencodedDict reply;
  const std::string_view allowed[] = {"path", "#fid"};
  const int32_t validated = ValidateParameters(allowed, params, reply);
  if (validated != 0 && validated != 400) abort();
  return 0;
}
