#include "cloud_azure/af_list_requests.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "codec/xml_reader.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

constexpr int32_t kUnreadableReply = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);

std::string_view BodyText(const HttpClientResponse& reply) {
  return std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
}

// Marks the exchange failed, the reply too, so the connection's loop treats
// it as a lost one.
void FailUnreadable(const char* what, std::string_view reason, HttpClientResponse& reply, AfResponse& response) {
  LogLine("%s: unreadable reply: %s", what, CutText(reason, 256).c_str());
  reply.error = kUnreadableReply;
  reply.error_text = std::string(reason);
  response.transportError = kUnreadableReply;
  response.httpStatus = reply.status;
}

uint64_t ReadNumber(std::string_view text) {
  uint64_t value = 0;
  return StrToUInt64(std::string(text).c_str(), &value) == 0 ? value : 0;
}

// A name that addresses this directory's own child, and only that.
bool IsChildName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                                std::string_view::npos;
}

}  // namespace

AfListFilesRequest::AfListFilesRequest(std::string directory, std::string_view prefix, uint32_t maxResults)
    : AfRequest(std::move(directory)), max_results_(maxResults) {
  FATAL_ASSERT(maxResults == kAfListAllPages || (maxResults >= 1 && maxResults <= kAfMaxListPage));
  if (maxResults >= 1 && maxResults < kAfMaxListPage) AddQueryParam("maxresults", std::to_string(maxResults));
  if (!prefix.empty()) AddQueryParam("prefix", prefix);
  AddQueryParam("restype", "directory");
  AddQueryParam("comp", "list");
}

void AfListFilesRequest::BuildHttpRequest(HttpRequest& out, const AfCredentials& credentials) {
  Prepare(out, HttpRequest::kGet, ByteVector(), credentials);
}

bool AfListFilesRequest::TakeResponse(HttpClientResponse& reply) {
  const AfResponse page(reply);
  if (page.IsFailed()) {
    response = AfListFilesResponse();
    static_cast<AfResponse&>(response) = page;
    return true;
  }
  std::string error;
  const std::optional<XmlDocument> document = XmlDocument::Parse(BodyText(reply), &error);
  const std::optional<XmlElement> results = document ? document->Root("EnumerationResults") : std::nullopt;
  const std::optional<XmlElement> marker = results ? results->Child("NextMarker") : std::nullopt;
  if (!marker) {
    response = AfListFilesResponse();
    if (error.empty()) error = results ? "no NextMarker" : "no EnumerationResults";
    FailUnreadable("AfListFilesRequest", error, reply, response);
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
        entry.contentLength = ReadNumber(properties->ChildText("Content-Length"));
      }
      response.entries.push_back(std::move(entry));
    }
  }
  const std::string_view next = marker->Text();
  if (next.empty()) return true;
  response.nextMarker = std::string(next);
  if (max_results_ != kAfListAllPages) return true;
  AddQueryParam("marker", next);
  return false;
}

void AfListFilesRequest::ResetResponse() {
  response = AfListFilesResponse();
  RemoveQueryParam("marker");
}

AfListRangesRequest::AfListRangesRequest(std::string path, uint64_t offset, uint64_t length)
    : AfRequest(std::move(path)) {
  AddQueryParam("comp", "rangelist");
  SetRange(offset, length);
}

void AfListRangesRequest::BuildHttpRequest(HttpRequest& out, const AfCredentials& credentials) {
  Prepare(out, HttpRequest::kGet, ByteVector(), credentials);
}

bool AfListRangesRequest::TakeResponse(HttpClientResponse& reply) {
  response = AfListRangesResponse();
  static_cast<AfResponse&>(response) = AfResponse(reply);
  if (response.IsFailed()) return true;
  std::string error;
  const std::optional<XmlDocument> document = XmlDocument::Parse(BodyText(reply), &error);
  const std::optional<XmlElement> ranges = document ? document->Root("Ranges") : std::nullopt;
  if (!ranges) {
    FailUnreadable("AfListRangesRequest", error.empty() ? std::string("no Ranges") : error, reply, response);
    return true;
  }
  for (const XmlElement& range : ranges->Children("Range")) {
    const std::optional<XmlElement> start = range.Child("Start");
    const std::optional<XmlElement> end = range.Child("End");
    const uint64_t first = start ? ReadNumber(start->Text()) : 0;
    const uint64_t last = end ? ReadNumber(end->Text()) : 0;
    // The service's End is inclusive; one before its Start is no range.
    if (!start || !end || last < first) {
      response.ranges.clear();
      FailUnreadable("AfListRangesRequest", "a Range without Start and End in order", reply, response);
      return true;
    }
    response.ranges.push_back({first, last - first + 1});
  }
  return true;
}

}  // namespace zuza
