#include "cloud/cloud_connection.h"

#include "base/no_destructor.h"
#include "platform/util_posix.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

constexpr uint32_t kCloudLogCategory = 0x1;

CloudRetrySleep& RetrySleep() {
  static NoDestructor<CloudRetrySleep> sleep;
  return *sleep;
}

}  // namespace

uint32_t CloudRetryDelayMs(int32_t retry) {
  // 16 s from the fifth retry on; the shift never grows past it.
  if (retry >= 4) return kCloudRetryMaxMs;
  return kCloudRetryBaseMs << std::max(retry, 0);
}

bool ShouldRetryCloudRequest(const HttpClientResponse& response) {
  return IsHttpFailure(response.status, response.error) && IsHttpRetryable(response.status, response.error);
}

void LogCloudRetry(const void* connection, const HttpClientResponse& response, int32_t counter) {
  LogMasked(kCloudLogCategory, "CC[%p]: request failed, code = %d, error = %d, retrying (%d)", connection,
            response.status, response.error, counter);
}

std::string RequestLineOf(const HttpRequest& request) {
  const std::string path = request.url().GetPath();
  return std::string(request.GetMethodName()) + (path.starts_with('/') ? " " : " /") + path;
}

void NoteWhenRefused(const CloudStoreName& store, bool was_signed, std::string_view request_line,
                     const HttpClientResponse& response) {
  if (response.error != 0) {
    // A request cut short by the shutdown tells nothing of the store.
    if (!was_signed && response.error != static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN))
      NoteStoreRefusal(store, response.error, std::string(request_line), was_signed);
    return;
  }
  if (!IsHttpFailure(response.status, 0) || response.status == 404) return;
  NoteStoreRefusal(store, response.status, std::string(request_line), was_signed);
}

void SetCloudRetrySleep(CloudRetrySleep sleep) { RetrySleep() = std::move(sleep); }

void SleepBeforeCloudRetry(uint32_t milliseconds) {
  if (const CloudRetrySleep& sleep = RetrySleep()) {
    sleep(milliseconds);
    return;
  }
  SleepMs(milliseconds);
}

}  // namespace zuza
