#pragma once
// HttpClientResponse: what an outgoing HTTP exchange gave, and the two
// decisions every retry loop over outgoing requests rests on. A plain value
// like the request, moved from the connection to the callbacks; the free
// functions keep no state, so any thread may call them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

class HttpClientResponse {
 public:
  HttpClientResponse() = default;
  // A response carrying only the error.
  explicit HttpClientResponse(int32_t error_code) : error(error_code) {}

  // The value of the first header whose name equals the given one in any
  // ASCII case; empty when there is none.
  std::string GetHeader(std::string_view name) const;
  std::string GetBodyAsString() const;
  // Marks the response so that the retry loop sends its request again.
  void SetRequestRestart();
  bool IsFailed() const;

  // A VAVO_ERROR code for a failed exchange; 0 when the exchange completed,
  // whatever the status.
  int32_t error = 0;
  std::string error_text;
  // 0 until a status line was read.
  int32_t status = 0;
  std::string status_text;
  ByteVector body;
  // 0 before a status line, -1 from it on until a "Content-Length" header.
  int64_t content_length = 0;
  // Every header line of the form name, colon, blanks, value, in arrival
  // order, duplicates kept.
  std::vector<std::pair<std::string, std::string>> headers;
};

// The error is set, or the status lies outside 200 to 299.
bool IsHttpFailure(int32_t status, int32_t error);
// Whether a failed exchange may be tried again: never after shutdown cut it
// short; always for another error; for the statuses 5xx, 400, 408, 423 and
// 429.
bool IsHttpRetryable(int32_t status, int32_t error);

}  // namespace zuza
