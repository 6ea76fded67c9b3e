#pragma once
// SharedKeyRequest: what an Azure Files or an Azure Blob request sends
// besides its method, body and response: the path inside the share or
// container, a byte range, the query parameters and the extra headers. The
// two request bases (AfRequest, AzRequest) derive from it and prepare their
// attempts through it with their own service (host suffix and version), so
// both sign exactly alike.
//
// Threads as for the request bases: one thread at a time builds a request;
// nothing here is locked.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "cloud_azure/shared_key.h"
#include "http/http_request.h"

namespace zuza {

class SharedKeyRequest {
 public:
  SharedKeyRequest(const SharedKeyRequest&) = delete;
  SharedKeyRequest& operator=(const SharedKeyRequest&) = delete;

  const std::string& path() const { return path_; }
  // In the order they were added, repeated names kept.
  const std::vector<std::pair<std::string, std::string>>& query() const { return query_; }

 protected:
  // path: "/"-separated and not encoded; empty for the share or container.
  explicit SharedKeyRequest(std::string path) : path_(std::move(path)) {}
  ~SharedKeyRequest() = default;

  // Replaces an earlier value of that name.
  void SetHeader(std::string_view name, std::string_view value);
  // An earlier pair of the same name stays; on the wire the later value
  // takes the earlier one's place.
  void AddQueryParam(std::string_view name, std::string_view value);
  // Every pair of exactly that name.
  void RemoveQueryParam(std::string_view name);
  // Length 0: no range.
  void SetRange(uint64_t offset, uint64_t length);

  // The URL of the own path, "x-ms-date" (the clock cache's time, English),
  // "x-ms-version", "Content-Length", the extra headers in name order, the
  // body, "Range", the query, then "Authorization" over all of it.
  void PrepareSharedKey(HttpRequest& out, int32_t method, ByteVector body, const SharedKeyService& service,
                        const SharedKeyAccount& account) const;

 private:
  uint64_t range_offset_ = 0;
  uint64_t range_length_ = 0;
  const std::string path_;
  std::vector<std::pair<std::string, std::string>> query_;
  std::map<std::string, std::string, std::less<>> headers_;
};

// The fields of either service's credentials (AfCredentials, AzCredentials).
template <typename Credentials>
SharedKeyAccount SharedKeyAccountOf(const Credentials& credentials) {
  return SharedKeyAccount{credentials.account, credentials.key, credentials.container, credentials.endpoint,
                          credentials.proto};
}

}  // namespace zuza
