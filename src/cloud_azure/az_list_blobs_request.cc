#include "cloud_azure/az_list_blobs_request.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "codec/xml_reader.h"
#include "platform/timestamp.h"

namespace zuza {

namespace {

struct IncludeItem {
  uint32_t bit;
  std::string_view name;
};

// In the order the "include" value lists them.
constexpr IncludeItem kIncludeItems[] = {
    {kAzIncludeCopy, "copy"},           {kAzIncludeMetadata, "metadata"},
    {kAzIncludeDeleted, "deleted"},     {kAzIncludeUncommittedBlobs, "uncommittedblobs"},
    {kAzIncludeSnapshots, "snapshots"},
};

std::string IncludeText(uint32_t include) {
  std::string text;
  for (const IncludeItem& item : kIncludeItems) {
    if ((include & item.bit) == 0) continue;
    if (!text.empty()) text += ',';
    text += item.name;
  }
  return text;
}

}  // namespace

AzListBlobsRequest::AzListBlobsRequest(std::string_view prefix, int32_t maxResults, std::string delimiter,
                                       uint32_t include)
    : SharedKeyBodilessRequest(std::string()), max_results_(maxResults), delimiter_(std::move(delimiter)) {
  FATAL_ASSERT(maxResults == kAzListAllPages || (maxResults >= 1 && maxResults <= kAzMaxListPage));
  if (maxResults >= 1 && maxResults < kAzMaxListPage) AddQueryParam("maxresults", std::to_string(maxResults));
  AddQueryParam("prefix", prefix);
  if (!delimiter_.empty()) AddQueryParam("delimiter", delimiter_);
  const std::string items = IncludeText(include);
  if (!items.empty()) AddQueryParam("include", items);
  AddQueryParam("restype", "container");
  AddQueryParam("comp", "list");
}

bool AzListBlobsRequest::TakeResponse(HttpClientResponse& reply) {
  AzResponse page(reply);
  if (!page.IsFailed()) {
    std::optional<XmlDocument> document;
    const std::optional<XmlElement> results =
        ReadAzureXmlReply("AzListBlobsRequest", "EnumerationResults", reply, page, document);
    std::string reason;
    if (results && ReadPage(*results, &reason)) {
      return FollowNextMarker(results->Child("NextMarker")->Text(), max_results_ == kAzListAllPages,
                              response.nextMarker);
    }
    if (results) RejectAzureReply("AzListBlobsRequest", reason, reply, page);
  }
  // Nothing of the listing so far is kept: a retry starts from its first page.
  response = AzListBlobsResponse();
  static_cast<AzResponse&>(response) = page;
  return true;
}

bool AzListBlobsRequest::ReadPage(const XmlElement& results, std::string* reason) {
  const std::optional<XmlElement> marker = results.Child("NextMarker");
  if (!marker) {
    *reason = "no NextMarker";
    return false;
  }
  if (WasSent(marker->Text())) {
    *reason = "the NextMarker of an earlier page";
    return false;
  }
  const std::optional<XmlElement> blobs = results.Child("Blobs");
  if (!blobs) return true;
  for (const XmlElement& blob : blobs->Children("Blob")) {
    const std::optional<XmlElement> name = blob.Child("Name");
    const std::optional<XmlElement> properties = blob.Child("Properties");
    const std::optional<XmlElement> length = properties ? properties->Child("Content-Length") : std::nullopt;
    if (!name || !length || length->Text().empty()) {
      *reason = "a Blob without its Name, Properties or Content-Length";
      return false;
    }
    AzBlobEntry entry;
    entry.name = std::string(name->Text());
    if (const std::optional<XmlElement> etag = properties->Child("Etag")) entry.etag = TrimAzureETag(etag->Text());
    if (const std::optional<XmlElement> modified = properties->Child("Last-Modified")) {
      entry.lastModified = ReadAzureTime(modified->Text(), Timestamp::ParseForm::kHttpDate);
    }
    entry.contentLength = ReadAzureNumber(length->Text());
    response.entries.push_back(std::move(entry));
  }
  for (const XmlElement& prefix : blobs->Children("BlobPrefix")) {
    const std::optional<XmlElement> name = prefix.Child("Name");
    if (!name) {
      *reason = "a BlobPrefix without its Name";
      return false;
    }
    AzBlobEntry entry;
    std::string_view text = name->Text();
    if (!delimiter_.empty() && text.ends_with(delimiter_)) text.remove_suffix(delimiter_.size());
    entry.name = std::string(text);
    entry.isPrefix = true;
    response.entries.push_back(std::move(entry));
  }
  return true;
}

bool AzListBlobsRequest::WasSent(std::string_view marker) const {
  if (marker.empty()) return false;
  for (const auto& [name, value] : query()) {
    if (name == "marker" && value == marker) return true;
  }
  return false;
}

void AzListBlobsRequest::ResetResponse() {
  response = AzListBlobsResponse();
  RemoveQueryParam("marker");
}

}  // namespace zuza
