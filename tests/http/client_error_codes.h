#pragma once
// The client's error codes as the responses carry them.

#include <cstdint>

#include "platform/vavo_error.h"

namespace zuza::http_client_test {

inline constexpr int32_t kClientError = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);
inline constexpr int32_t kIncompleteHeader = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_HEADER);
inline constexpr int32_t kIncompleteBody = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY);

}  // namespace zuza::http_client_test
