#include "cloud/cloud_handle.h"

#include <utility>

#include "base/log.h"
#include "cloud/cloud_response.h"

namespace zuza {

CloudHandle::CloudHandle(std::string path) : VavoHandle(std::move(path)), cloudPath(ParseCloudPath(this->path)) {
  LOG_ASSERT(this->path.find('\\') == std::string::npos);
}

int64_t CloudHandle::GetSize(IoResult* err) {
  if (err) *err = IoResult{};
  return 0;
}

void CloudHandle::Close() {
  auto lock = Lock();
  mode.reset();
  lastError = 0;
}

bool CloudHandle::Flush(int32_t* /*err*/) { return false; }

bool CloudHandle::CheckResponse(const CloudResponse& response, int32_t* err) {
  if (!response.IsFailed()) return false;
  Fail(response.GetErrorCode(), err);
  return true;
}

}  // namespace zuza
