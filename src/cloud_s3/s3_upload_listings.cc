#include "cloud_s3/s3_upload_listings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/string_parse.h"

namespace zuza {

namespace {

// A reply element naming the next page, and the parameter that asks for it.
struct PageMarker {
  const char* element;
  const char* param;
};
constexpr std::array<PageMarker, 1> kPartMarkers = {{{"NextPartNumberMarker", "part-number-marker"}}};
constexpr std::array<PageMarker, 2> kUploadMarkers = {
    {{"NextKeyMarker", "key-marker"}, {"NextUploadIdMarker", "upload-id-marker"}}};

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

// Reads one page into response, the records of earlier pages kept; false
// after setting the markers of the next page. A page that names none (its
// first marker empty), or the one just asked for, would be asked for again
// forever: it fails the listing.
template <typename Response, typename Record>
bool TakePage(S3Request& request, HttpClientResponse& reply, Response& response,
              std::vector<Record> Response::*records, std::string_view root_name, std::string_view record_name,
              Record (*read)(const XmlElement&), std::span<const PageMarker> markers) {
  std::vector<Record> gathered = std::move(response.*records);
  Response page(reply);
  const auto finish = [&](bool complete) {
    // A failed page leaves no records.
    if (!page.IsFailed()) page.*records = std::move(gathered);
    response = std::move(page);
    return complete;
  };
  if (page.IsFailed()) return finish(true);
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> root = S3Request::ReadXmlReply(reply, root_name, page, document);
  if (!root) return finish(true);
  for (const XmlElement& element : root->Children(record_name)) gathered.push_back(read(element));
  if (root->ChildText("IsTruncated") == "false") return finish(true);

  std::vector<std::string> next;
  bool same = true;
  for (const PageMarker& marker : markers) {
    next.emplace_back(root->ChildText(marker.element));
    same = same && next.back() == request.QueryParam(marker.param);
  }
  if (next.front().empty() || same) {
    S3Request::RejectReply(reply, page, "a truncated listing without a next page");
    return finish(true);
  }
  for (size_t i = 0; i < markers.size(); ++i) request.SetQueryParam(markers[i].param, next[i]);
  return finish(false);
}

}  // namespace

S3ListPartsRequest::S3ListPartsRequest(std::string key, std::string_view upload_id) : S3Request(std::move(key)) {
  AddQueryParam("uploadId", upload_id);
}

void S3ListPartsRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kGet, ByteVector(), target);
}

bool S3ListPartsRequest::TakeResponse(HttpClientResponse& reply) {
  return TakePage(*this, reply, response, &S3ListPartsResponse::parts, "ListPartsResult", "Part", &ReadPart,
                  std::span<const PageMarker>(kPartMarkers));
}

void S3ListPartsRequest::ResetResponse() {
  response = S3ListPartsResponse();
  for (const PageMarker& marker : kPartMarkers) RemoveQueryParam(marker.param);
}

S3ListMultipartUploadsRequest::S3ListMultipartUploadsRequest(std::string_view prefix) : S3Request(std::string()) {
  AddQueryParam("uploads", "");
  AddQueryParam("prefix", prefix);
}

void S3ListMultipartUploadsRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  out = Prepare(HttpRequest::kGet, ByteVector(), target);
}

bool S3ListMultipartUploadsRequest::TakeResponse(HttpClientResponse& reply) {
  return TakePage(*this, reply, response, &S3ListMultipartUploadsResponse::uploads, "ListMultipartUploadsResult",
                  "Upload", &ReadUpload, std::span<const PageMarker>(kUploadMarkers));
}

void S3ListMultipartUploadsRequest::ResetResponse() {
  response = S3ListMultipartUploadsResponse();
  for (const PageMarker& marker : kUploadMarkers) RemoveQueryParam(marker.param);
}

}  // namespace zuza
