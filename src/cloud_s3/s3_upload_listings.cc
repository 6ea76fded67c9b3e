#include "cloud_s3/s3_upload_listings.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/string_parse.h"

namespace zuza {

namespace {

constexpr char kPartNumberMarker[] = "part-number-marker";
constexpr char kKeyMarker[] = "key-marker";
constexpr char kUploadIdMarker[] = "upload-id-marker";

S3PartInfo ReadPart(const XmlElement& part) {
  S3PartInfo info;
  // Leading digits in base 10, cut to 32 bits and widened with their sign.
  const int64_t number = StrToInt64Base10(std::string(part.ChildText("PartNumber")).c_str());
  info.part_number = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(number)));
  uint64_t size = 0;
  if (StrToUInt64(std::string(part.ChildText("Size")).c_str(), &size) == 0) info.size = size;
  info.etag = std::string(part.ChildText("ETag"));
  return info;
}

S3UploadInfo ReadUpload(const XmlElement& upload) {
  return {std::string(upload.ChildText("Key")), std::string(upload.ChildText("UploadId")),
          std::string(upload.ChildText("Initiated"))};
}

}  // namespace

S3ListPartsRequest::S3ListPartsRequest(std::string key, std::string_view upload_id) : S3Request(std::move(key)) {
  AddQueryParam("uploadId", upload_id);
}

void S3ListPartsRequest::BuildHttpRequest(HttpRequest& out, const S3Credentials& credentials) {
  out = Prepare(HttpRequest::kGet, ByteVector(), credentials);
}

bool S3ListPartsRequest::TakeResponse(HttpClientResponse& reply) {
  std::vector<S3PartInfo> parts = std::move(response.parts);
  S3ListPartsResponse page(reply);
  if (page.IsFailed()) {
    response = std::move(page);
    return true;
  }
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> root = ReadXmlReply(reply, "ListPartsResult", page, document);
  if (!root) {
    response = std::move(page);
    return true;
  }
  for (const XmlElement& part : root->Children("Part")) parts.push_back(ReadPart(part));
  if (root->ChildText("IsTruncated") == "false") {
    page.parts = std::move(parts);
    response = std::move(page);
    return true;
  }
  const std::string next(root->ChildText("NextPartNumberMarker"));
  if (next.empty() || next == QueryParam(kPartNumberMarker)) {
    RejectReply(reply, page, "a truncated part listing without a next page");
    response = std::move(page);
    return true;
  }
  SetQueryParam(kPartNumberMarker, next);
  page.parts = std::move(parts);
  response = std::move(page);
  return false;
}

void S3ListPartsRequest::ResetResponse() {
  response = S3ListPartsResponse();
  RemoveQueryParam(kPartNumberMarker);
}

S3ListMultipartUploadsRequest::S3ListMultipartUploadsRequest(std::string_view prefix) : S3Request(std::string()) {
  AddQueryParam("uploads", "");
  AddQueryParam("prefix", prefix);
}

void S3ListMultipartUploadsRequest::BuildHttpRequest(HttpRequest& out, const S3Credentials& credentials) {
  out = Prepare(HttpRequest::kGet, ByteVector(), credentials);
}

bool S3ListMultipartUploadsRequest::TakeResponse(HttpClientResponse& reply) {
  std::vector<S3UploadInfo> uploads = std::move(response.uploads);
  S3ListMultipartUploadsResponse page(reply);
  if (page.IsFailed()) {
    response = std::move(page);
    return true;
  }
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> root = ReadXmlReply(reply, "ListMultipartUploadsResult", page, document);
  if (!root) {
    response = std::move(page);
    return true;
  }
  for (const XmlElement& upload : root->Children("Upload")) uploads.push_back(ReadUpload(upload));
  if (root->ChildText("IsTruncated") == "false") {
    page.uploads = std::move(uploads);
    response = std::move(page);
    return true;
  }
  const std::string next_key(root->ChildText("NextKeyMarker"));
  const std::string next_upload_id(root->ChildText("NextUploadIdMarker"));
  if (next_key.empty() || (next_key == QueryParam(kKeyMarker) && next_upload_id == QueryParam(kUploadIdMarker))) {
    RejectReply(reply, page, "a truncated upload listing without a next page");
    response = std::move(page);
    return true;
  }
  SetQueryParam(kKeyMarker, next_key);
  SetQueryParam(kUploadIdMarker, next_upload_id);
  page.uploads = std::move(uploads);
  response = std::move(page);
  return false;
}

void S3ListMultipartUploadsRequest::ResetResponse() {
  response = S3ListMultipartUploadsResponse();
  RemoveQueryParam(kKeyMarker);
  RemoveQueryParam(kUploadIdMarker);
}

}  // namespace zuza
