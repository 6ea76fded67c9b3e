#include "cloud/cloud_response.h"

#include <cerrno>
#include <string>

#include "base/log.h"
#include "http/http_client_response.h"
#include "http/http_log_redaction.h"
#include "platform/vavo_error.h"

namespace zuza {

CloudResponse::CloudResponse(const HttpClientResponse& response)
    : transportError(response.error), httpStatus(response.status) {
  if (!IsHttpFailure(httpStatus, transportError)) return;
  // Only a refusal's body is the service's own text: the body of an answer
  // cut short (a 2xx whose exchange failed) is the object's bytes.
  const bool refused = httpStatus < 200 || httpStatus >= 300;
  LogLine("CloudResponse error: %s %s %S", GetVavoErrorName(static_cast<VAVO_ERROR>(transportError)).c_str(),
          response.error_text.c_str(),
          (refused || response.body.empty() ? BodyForLog(response.GetBodyAsString())
                                            : BodyNotShownForLog(response.body.size()))
              .c_str());
}

bool CloudResponse::IsFailed() const { return IsHttpFailure(httpStatus, transportError); }

int32_t CloudResponse::GetErrorCode() const {
  if (httpStatus == 404) return ENOENT;
  return httpStatus | transportError;
}

}  // namespace zuza
