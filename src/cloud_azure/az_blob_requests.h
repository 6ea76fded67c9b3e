#pragma once
// The Azure Blob operations that read, copy and delete one blob and read
// the container's properties: copy, delete, get properties, get (whole or a
// range), get block list, get container properties. Each request holds its
// response by value; each reply replaces the whole response, so after a
// retry it tells of the last attempt only. A failed exchange is recorded in
// the response (transport error and status), never refused by the request;
// what it means is the caller's.
//
// Threads as for AzRequest: the connection's send path builds a request and
// gives it its replies; the caller reads the response once it finished.

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "cloud/whole_reply_request.h"
#include "cloud_azure/az_request.h"
#include "cloud_azure/azure_reply.h"

namespace zuza {

// One block of a block blob, as a block list names it or as an upload
// staged it.
struct AzBlockInfo {
  ByteVector blockId;     // raw bytes; the service carries them as Base64
  ByteVector contentMd5;  // empty in a block list reply
  uint64_t size = 0;
};

// Which blocks a block list request asks for.
enum class AzBlockListType : int32_t { kAll = 0, kCommitted = 1, kUncommitted = 2 };

// Times in the responses are seconds since 1970 UTC, kAzureNoTime when the
// reply gave none that reads; ETags come without their double quotes.
// The name the copy's log lines give it.
inline constexpr char kAzCopyBlobRequestName[] = "AzCopyBlobRequest";
using AzCopyBlobResponse = SharedKeyCopyResponse<kAzCopyBlobRequestName>;

using AzDeleteBlobResponse = AzResponse;

struct AzGetBlobPropertiesResponse : AzResponse {
  // contentLength is the reply's (-1: it announced none), also on a failed
  // one.
  static AzGetBlobPropertiesResponse From(const HttpClientResponse& reply);
  int64_t contentLength = -1;
  int64_t lastModified = kAzureNoTime;
  std::string etag;
  ByteVector contentMd5;  // empty when the reply has none
};

struct AzGetBlobResponse : AzResponse {
  // The body is moved out of the reply, also on a failed one (the service's
  // error text).
  static AzGetBlobResponse From(HttpClientResponse& reply);
  ByteVector data;
};

struct AzGetBlockListResponse : AzResponse {
  // In document order.
  std::vector<AzBlockInfo> committedBlocks;
  std::vector<AzBlockInfo> uncommittedBlocks;
};

struct AzGetContainerPropertiesResponse : AzResponse {
  static AzGetContainerPropertiesResponse From(const HttpClientResponse& reply);
  std::string server;   // the "Server" header as sent
  std::string version;  // the "x-ms-version" header as sent
  std::string etag;
  int64_t lastModified = kAzureNoTime;
};

class AzCopyBlobRequest final : public SharedKeyCopyRequest<AzRequest, AzCopyBlobResponse> {
 public:
  using SharedKeyCopyRequest::SharedKeyCopyRequest;
};

class AzDeleteBlobRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AzRequest, HttpRequest::kDelete>, AzDeleteBlobResponse> {
 public:
  using WholeReplyRequest::WholeReplyRequest;
};

// HEAD.
class AzGetBlobPropertiesRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AzRequest, HttpRequest::kHead>, AzGetBlobPropertiesResponse> {
 public:
  using WholeReplyRequest::WholeReplyRequest;
};

// GET of length bytes from offset; length 0 reads the whole blob.
class AzGetBlobRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AzRequest, HttpRequest::kGet>, AzGetBlobResponse> {
 public:
  AzGetBlobRequest(std::string path, uint64_t offset, uint64_t length);
};

// GET ?comp=blocklist&blocklisttype=all|committed|uncommitted; a value that
// is no AzBlockListType sends an empty "blocklisttype". A reply whose Block lacks its
// Name or Size, or whose lists hold other elements, is unreadable
// (azure_reply.h); a Size that is no number reads as 0.
class AzGetBlockListRequest final : public SharedKeyBodilessRequest<AzRequest, HttpRequest::kGet> {
 public:
  AzGetBlockListRequest(std::string path, AzBlockListType type);
  bool TakeResponse(HttpClientResponse& reply) override;

  AzGetBlockListResponse response;
};

// HEAD ?restype=container; callers pass the empty path.
class AzGetContainerPropertiesRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AzRequest, HttpRequest::kHead>,
                               AzGetContainerPropertiesResponse> {
 public:
  explicit AzGetContainerPropertiesRequest(std::string path);
};

}  // namespace zuza
