#pragma once
// S3CompleteMultipartUploadRequest: the last exchange of a multipart upload,
// a POST "?uploadId=" whose XML body lists the parts (number and ETag) that
// make up the object, in the order given: the service judges the list.
// S3PartInfo is the part record that the part requests, the part listing
// and the file handle share.
//
// Threads and lifetime as for every S3Request (s3_request.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

struct S3PartInfo {
  uint64_t part_number = 0;  // from 1
  uint64_t size = 0;
  std::string etag;  // as its holder keeps it, quotes and all
  bool operator==(const S3PartInfo&) const = default;
};

struct S3CompleteMultipartUploadResponse : S3Response {
  using S3Response::S3Response;
  std::string etag;  // quotes kept
  std::string key;
};

// The completion document: one "Part" with "PartNumber" and "ETag" per
// part, one element a line, tab-indented, the text escaped, and one more
// line feed after the root.
ByteVector FormatCompleteMultipartUpload(const std::vector<S3PartInfo>& parts);

class S3CompleteMultipartUploadRequest final : public S3Request {
 public:
  S3CompleteMultipartUploadRequest(std::string key, std::string_view upload_id, std::vector<S3PartInfo> parts);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  S3CompleteMultipartUploadResponse response;
  const std::vector<S3PartInfo> parts;
};

}  // namespace zuza
