#include "cloud/cloud_connection.h"

#include "base/no_destructor.h"
#include "platform/util_posix.h"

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

void SetCloudRetrySleep(CloudRetrySleep sleep) { RetrySleep() = std::move(sleep); }

void SleepBeforeCloudRetry(uint32_t milliseconds) {
  if (const CloudRetrySleep& sleep = RetrySleep()) {
    sleep(milliseconds);
    return;
  }
  SleepMs(milliseconds);
}

}  // namespace zuza
