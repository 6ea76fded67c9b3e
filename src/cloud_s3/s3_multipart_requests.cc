#include "cloud_s3/s3_multipart_requests.h"

#include <optional>
#include <utility>

namespace zuza {

S3InitMultipartUploadRequest::S3InitMultipartUploadRequest(std::string key) : S3Request(std::move(key)) {
  AddQueryParam("uploads", "");
}

void S3InitMultipartUploadRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kPost, ByteVector(), target);
}

bool S3InitMultipartUploadRequest::TakeResponse(HttpClientResponse& reply) {
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> result = TakeXmlResponse(reply, "InitiateMultipartUploadResult", response, document);
  if (!result) return true;
  if (const std::optional<XmlElement> upload_id = result->Child("UploadId")) {
    response.upload_id = std::string(upload_id->Text());
  }
  if (response.upload_id.empty()) RejectReply(reply, response, "no UploadId");
  return true;
}

S3UploadPartRequest::S3UploadPartRequest(std::string key, uint64_t part_number, std::string_view upload_id,
                                         ByteVector body)
    : S3Request(std::move(key)), body(std::move(body)), part_number(part_number), size(this->body.size()) {
  AddQueryParam("partNumber", std::to_string(static_cast<int32_t>(part_number)));
  AddQueryParam("uploadId", upload_id);
}

void S3UploadPartRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kPut, body, target);
}

bool S3UploadPartRequest::TakeResponse(HttpClientResponse& reply) {
  S3UploadPartResponse parsed(reply);
  if (!parsed.IsFailed()) {
    parsed.part_number = part_number;
    parsed.size = size;
    parsed.etag = reply.GetHeader("ETag");
    // One pair only: an ETag that is itself quoted text keeps its inner quotes.
    if (parsed.etag.size() > 2 && parsed.etag.front() == '"' && parsed.etag.back() == '"') {
      parsed.etag = parsed.etag.substr(1, parsed.etag.size() - 2);
    }
  }
  response = std::move(parsed);
  return true;
}

S3AbortMultipartUploadRequest::S3AbortMultipartUploadRequest(std::string key, std::string_view upload_id)
    : WholeReplyRequest(std::move(key)) {
  AddQueryParam("uploadId", upload_id);
}

void S3AbortMultipartUploadRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kDelete, ByteVector(), target);
}

}  // namespace zuza
