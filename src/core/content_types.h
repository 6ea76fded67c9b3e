#pragma once
// The body kinds of HTTP requests and the Content-Type each one sets, shared
// by the HTTP client, the API connection and the cloud backends. Constant
// data: any thread may read it.

#include <cstdint>

namespace zuza {

enum HttpContentKind : int32_t {
  kHttpContentNone = 0,
  kHttpContentOctetStream = 1,
  kHttpContentJson = 2,
  kHttpContentFormUrlEncoded = 3,
  kHttpContentDirectory = 4,
};

// The Content-Type text of the kind; "" (send no Content-Type header) for
// kHttpContentNone and for a kind outside the table.
const char* GetContentTypeText(HttpContentKind kind);

}  // namespace zuza
