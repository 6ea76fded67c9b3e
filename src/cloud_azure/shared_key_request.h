#pragma once
// SharedKeyRequest: what an Azure Files or an Azure Blob request sends
// besides its method, body and response: the path inside the share or
// container, a byte range, the query parameters and the extra headers.
// SharedKeyServiceRequest is the request base of one service over it: the
// connection's request contract (cloud/cloud_connection.h) under that
// service's credentials, its URLs and its strings to sign, and the attempt
// prepared with its own host suffix and version; the two request bases
// (AfRequest, AzRequest) are its two forms, so both sign exactly alike.
// SharedKeyResponse is the response both begin with; SharedKeyBodilessRequest
// the form of an operation that sends no body, SharedKeyCopyRequest that of
// a server-side copy.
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
#include "cloud/cloud_response.h"
#include "cloud/whole_reply_request.h"
#include "cloud_azure/azure_reply.h"
#include "cloud_azure/shared_key.h"
#include "http/http_client_response.h"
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
  // The answer of a listing's TakeResponse to a page that goes on from next
  // (empty: the last page): next is kept in nextMarker and, when every page
  // is wanted, sent as the "marker" of the next round (false: send again).
  bool FollowNextMarker(std::string_view next, bool allPages, std::string& nextMarker);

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

// A response inside a new request reads as a good one (status 200) until
// the request took a reply.
class SharedKeyResponse : public CloudResponse {
 public:
  SharedKeyResponse() { httpStatus = 200; }
  explicit SharedKeyResponse(const HttpClientResponse& response) : CloudResponse(response) {}
};

template <typename Credentials, SharedKeyService (*Service)()>
class SharedKeyServiceRequest : public SharedKeyRequest {
 public:
  using CredentialsType = Credentials;

  virtual ~SharedKeyServiceRequest() = default;

  // Fills one freshly dated and signed attempt (through Prepare).
  virtual void BuildHttpRequest(HttpRequest& out, const Credentials& credentials) = 0;
  // Keeps what the reply says in the request's response; false when the
  // request must be sent again at once (a listing's next page).
  virtual bool TakeResponse(HttpClientResponse& response) = 0;
  // Before a retry; nothing to forget here.
  virtual void ResetResponse() {}

  // The URL of a path of the credentials' container (or share):
  // "proto://account.suffix/container/" for the service's own suffix
  // (matched exactly), else "proto://endpoint/account/container/" (an
  // emulator's host and port), then the path percent-encoded whole, so its
  // "/" go as %2F.
  static std::string MakeUrl(std::string_view path, const Credentials& credentials) {
    return MakeSharedKeyUrl(Service(), SharedKeyAccountOf(credentials), path);
  }
  // The Shared Key string to sign of a prepared request.
  static std::string MakeStringToSign(const Credentials& credentials, const HttpRequest& request) {
    return MakeSharedKeyStringToSign(credentials.account, request);
  }

 protected:
  using SharedKeyRequest::SharedKeyRequest;

  // The attempt, signed for the service (PrepareSharedKey).
  void Prepare(HttpRequest& out, int32_t method, ByteVector body, const Credentials& credentials) const {
    PrepareSharedKey(out, method, std::move(body), Service(), SharedKeyAccountOf(credentials));
  }
};

// An operation of one service's request base (Base) that sends no body,
// only the path, query and headers its constructor set, by Method.
template <typename Base, int32_t Method>
class SharedKeyBodilessRequest : public Base {
 public:
  using Base::Base;

  void BuildHttpRequest(HttpRequest& out, const typename Base::CredentialsType& credentials) final {
    this->Prepare(out, Method, ByteVector(), credentials);
  }
};

// The response of a service copy: failed unless the service says the copy
// is done (CheckAzureCopyStatus, which logs it under the request's name).
template <const char* RequestName>
struct SharedKeyCopyResponse : SharedKeyResponse {
  static SharedKeyCopyResponse From(const HttpClientResponse& reply) {
    SharedKeyCopyResponse response = ReadAzureStampedResponse<SharedKeyCopyResponse>(reply);
    if (!response.IsFailed()) CheckAzureCopyStatus(RequestName, reply, response);
    return response;
  }

  int64_t lastModified = kAzureNoTime;
  std::string etag;  // without its double quotes
};

// PUT with "x-ms-copy-source" the URL of the source in the same account and
// share or container, made again at every build.
template <typename Base, typename Response>
class SharedKeyCopyRequest : public WholeReplyRequest<Base, Response> {
 public:
  SharedKeyCopyRequest(std::string destination, std::string from)
      : WholeReplyRequest<Base, Response>(std::move(destination)), source(std::move(from)) {}

  void BuildHttpRequest(HttpRequest& out, const typename Base::CredentialsType& credentials) final {
    this->SetHeader("x-ms-copy-source", this->MakeUrl(source, credentials));
    this->Prepare(out, HttpRequest::kPut, ByteVector(), credentials);
  }

  const std::string source;
};

}  // namespace zuza
