#include "cloud_s3/s3_copy_requests.h"

#include <optional>
#include <utility>

#include "platform/timestamp.h"

namespace zuza {

void S3CopyObjectRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  // Google takes a copy only in S3's own header names, and then without the
  // project header.
  header_prefix = "x-amz-";
  SetHeader("x-amz-copy-source", target.CopySource(source_key));
  out = Prepare(HttpRequest::kPut, ByteVector(), target);
}

bool S3CopyObjectRequest::TakeResponse(HttpClientResponse& reply) {
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> result = TakeXmlResponse(reply, "CopyObjectResult", response, document);
  if (!result) return true;
  if (const std::optional<XmlElement> etag = result->Child("ETag")) response.etag = StripEtagQuotes(etag->Text());
  if (const std::optional<XmlElement> modified = result->Child("LastModified")) {
    const std::optional<Timestamp> time =
        Timestamp::Parse(modified->Text(), Timestamp::ParseForm::kIso, Timestamp::Rounding::kUp);
    if (time) response.mtime = time->GetSeconds();
  }
  return true;
}

S3UploadPartCopyRequest::S3UploadPartCopyRequest(std::string key, uint64_t part_number, std::string_view upload_id,
                                                 std::string source_key, int64_t offset, int64_t length)
    : S3Request(std::move(key)),
      part_number(part_number),
      size(static_cast<uint64_t>(length)),
      source_key(std::move(source_key)) {
  AddQueryParam("partNumber", std::to_string(static_cast<int32_t>(part_number)));
  AddQueryParam("uploadId", upload_id);
  SetHeader("x-amz-copy-source-range", FormatByteRange(static_cast<uint64_t>(offset), static_cast<uint64_t>(offset + length - 1)));
}

void S3UploadPartCopyRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  SetHeader("x-amz-copy-source", target.CopySource(source_key));
  out = Prepare(HttpRequest::kPut, ByteVector(), target);
}

bool S3UploadPartCopyRequest::TakeResponse(HttpClientResponse& reply) {
  S3UploadPartCopyResponse parsed(reply);
  if (!parsed.IsFailed()) {
    std::optional<XmlDocument> document;
    const std::optional<XmlElement> result = ReadXmlReply(reply, "CopyPartResult", parsed, document);
    if (result) {
      parsed.part_number = part_number;
      parsed.size = size;
      parsed.etag = StripEtagQuotes(result->ChildText("ETag"));
    }
  }
  response = std::move(parsed);
  return true;
}

}  // namespace zuza
