#pragma once
// The Azure Blob uploads: a whole block blob in one request (put blob), one
// staged block (put block), and the commit of staged blocks in order as the
// blob's contents (put block list). None sends a Content-MD5; the service's
// digest of what it stored comes back in the put blob and put block
// responses. Each build sends the same bytes again (a retry repeats the
// attempt exactly); each reply replaces the whole response.
//
// Threads as for AzRequest: the connection's send path builds a request and
// gives it its replies; the caller reads the response once it finished.

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "cloud/whole_reply_request.h"
#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_request.h"
#include "cloud_azure/azure_reply.h"

namespace zuza {

struct AzPutBlobResponse : AzResponse {
  // A success without a digest that decodes is kept, with contentMd5 empty,
  // and logged: the service always sends one.
  static AzPutBlobResponse From(const HttpClientResponse& reply);
  int64_t lastModified = kAzureNoTime;
  std::string etag;       // without its double quotes
  ByteVector contentMd5;  // the service's MD5 of the stored blob
};

struct AzPutBlockListResponse : AzResponse {
  static AzPutBlockListResponse From(const HttpClientResponse& reply);
  int64_t lastModified = kAzureNoTime;
  std::string etag;
};

struct AzPutBlockResponse : AzResponse {
  // On a failed exchange all three stay empty.
  ByteVector blockId;
  ByteVector contentMd5;  // the service's MD5 of the block; empty when it sent none
  uint64_t blockSize = 0;
};

// PUT with "x-ms-blob-type" BlockBlob.
class AzPutBlobRequest final : public WholeReplyRequest<AzRequest, AzPutBlobResponse> {
 public:
  AzPutBlobRequest(std::string path, ByteVector body);
  void BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) override;

  const ByteVector body;
};

// PUT ?blockid=<Base64 of the id>&comp=block.
class AzPutBlockRequest final : public AzRequest {
 public:
  AzPutBlockRequest(std::string path, const ByteVector& blockId, ByteVector body);
  void BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) override;
  bool TakeResponse(HttpClientResponse& reply) override;

  AzPutBlockResponse response;
  const ByteVector body;
  const ByteVector blockId;
  const uint64_t blockSize;
};

// PUT ?comp=blocklist of "<BlockList>" with one "<Latest>" per block, its
// Base64 id, in the given order (duplicates too).
class AzPutBlockListRequest final : public WholeReplyRequest<AzRequest, AzPutBlockListResponse> {
 public:
  AzPutBlockListRequest(std::string path, std::vector<AzBlockInfo> blocks);
  void BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) override;

  const std::vector<AzBlockInfo> blocks;
};

// The body that commits the blocks: printed with a tab per level and a line
// feed after each element, and one more after the document.
std::string MakeAzBlockListDocument(const std::vector<AzBlockInfo>& blocks);

}  // namespace zuza
