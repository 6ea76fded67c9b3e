#include "cloud_s3/s3_complete_multipart_upload_request.h"

#include <optional>
#include <utility>

#include "base/string_replace.h"

namespace zuza {

ByteVector FormatCompleteMultipartUpload(const std::vector<S3PartInfo>& parts) {
  std::string text;
  if (parts.empty()) {
    text = "<CompleteMultipartUpload/>\n\n";
  } else {
    text = "<CompleteMultipartUpload>\n";
    for (const S3PartInfo& part : parts) {
      text += "\t<Part>\n\t\t<PartNumber>" + std::to_string(part.part_number) + "</PartNumber>\n";
      text += part.etag.empty() ? std::string("\t\t<ETag/>\n") : "\t\t<ETag>" + XmlEscape(part.etag.c_str()) + "</ETag>\n";
      text += "\t</Part>\n";
    }
    text += "</CompleteMultipartUpload>\n\n";
  }
  return ByteVector(text.data(), text.size());
}

S3CompleteMultipartUploadRequest::S3CompleteMultipartUploadRequest(std::string key, std::string_view upload_id,
                                                                   std::vector<S3PartInfo> parts)
    : S3Request(std::move(key)), parts(std::move(parts)) {
  AddQueryParam("uploadId", upload_id);
}

void S3CompleteMultipartUploadRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kPost, FormatCompleteMultipartUpload(parts), target);
}

bool S3CompleteMultipartUploadRequest::TakeResponse(HttpClientResponse& reply) {
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> result = TakeXmlResponse(reply, "CompleteMultipartUploadResult", response, document);
  if (!result) return true;
  response.key = std::string(result->ChildText("Key"));
  response.etag = std::string(result->ChildText("ETag"));
  return true;
}

}  // namespace zuza
