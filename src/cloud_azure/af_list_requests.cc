#include "cloud_azure/af_list_requests.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "cloud_azure/azure_reply.h"
#include "codec/xml_reader.h"

namespace zuza {

namespace {

// A name that addresses this directory's own child, and only that.
bool IsChildName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                                std::string_view::npos;
}

}  // namespace

AfListFilesRequest::AfListFilesRequest(std::string directory, std::string_view prefix, uint32_t maxResults)
    : SharedKeyBodilessRequest(std::move(directory)), max_results_(maxResults) {
  FATAL_ASSERT(maxResults == kAfListAllPages || (maxResults >= 1 && maxResults <= kAfMaxListPage));
  if (maxResults >= 1 && maxResults < kAfMaxListPage) AddQueryParam("maxresults", std::to_string(maxResults));
  if (!prefix.empty()) AddQueryParam("prefix", prefix);
  AddQueryParam("restype", "directory");
  AddQueryParam("comp", "list");
}

bool AfListFilesRequest::TakeResponse(HttpClientResponse& reply) {
  AfResponse page(reply);
  std::optional<XmlDocument> document;
  std::optional<XmlElement> results;
  std::optional<XmlElement> marker;
  if (!page.IsFailed()) {
    results = ReadAzureXmlReply("AfListFilesRequest", "EnumerationResults", reply, page, document);
    if (results) marker = results->Child("NextMarker");
    if (results && !marker) RejectAzureReply("AfListFilesRequest", "no NextMarker", reply, page);
  }
  if (!marker) {
    response = AfListFilesResponse();
    static_cast<AfResponse&>(response) = page;
    return true;
  }
  if (const std::optional<XmlElement> entries = results->Child("Entries")) {
    for (const XmlElement& element : entries->Children()) {
      AfFileEntry entry;
      entry.name = std::string(element.ChildText("Name"));
      if (!IsChildName(entry.name)) {
        LogLine("AfListFilesRequest: skipped the listed name \"%s\" of \"%s\"", CutText(entry.name, 256).c_str(),
                CutText(path(), 256).c_str());
        continue;
      }
      if (element.LocalName() == "Directory") entry.kind = AfEntryKind::kDirectory;
      if (const std::optional<XmlElement> properties = element.Child("Properties")) {
        entry.contentLength = ReadAzureNumber(properties->ChildText("Content-Length"));
      }
      response.entries.push_back(std::move(entry));
    }
  }
  return FollowNextMarker(marker->Text(), max_results_ == kAfListAllPages, response.nextMarker);
}

void AfListFilesRequest::ResetResponse() {
  response = AfListFilesResponse();
  RemoveQueryParam("marker");
}

AfListRangesRequest::AfListRangesRequest(std::string path, uint64_t offset, uint64_t length)
    : SharedKeyBodilessRequest(std::move(path)) {
  AddQueryParam("comp", "rangelist");
  SetRange(offset, length);
}

bool AfListRangesRequest::TakeResponse(HttpClientResponse& reply) {
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> ranges =
      TakeAzureXmlResponse("AfListRangesRequest", "Ranges", reply, response, document);
  if (!ranges) return true;
  for (const XmlElement& range : ranges->Children("Range")) {
    const std::optional<XmlElement> start = range.Child("Start");
    const std::optional<XmlElement> end = range.Child("End");
    const uint64_t first = start ? ReadAzureNumber(start->Text()) : 0;
    const uint64_t last = end ? ReadAzureNumber(end->Text()) : 0;
    // The service's End is inclusive; one before its Start is no range.
    if (!start || !end || last < first) {
      response.ranges.clear();
      RejectAzureReply("AfListRangesRequest", "a Range without Start and End in order", reply, response);
      return true;
    }
    response.ranges.push_back({first, last - first + 1});
  }
  return true;
}

}  // namespace zuza
