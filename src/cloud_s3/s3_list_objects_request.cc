#include "cloud_s3/s3_list_objects_request.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/string_parse.h"
#include "files/file_names.h"
#include "platform/timestamp.h"

namespace zuza {

namespace {

// The endpoints that answered a version-1 page without its next marker; the
// default endpoint host is a member without being stored.
struct V2Endpoints {
  std::mutex mutex;
  std::set<std::string, std::less<>> hosts;  // guarded by mutex
};

// Lives until the process ends, never freed: listings on any thread use it.
V2Endpoints& ListObjectsV2Endpoints() {
  static NoDestructor<V2Endpoints> endpoints;
  return *endpoints;
}

ListObjectsEntry ReadObject(const XmlElement& contents) {
  ListObjectsEntry entry;
  entry.name = std::string(contents.ChildText("Key"));
  entry.etag = StripEtagQuotes(contents.ChildText("ETag"));
  const std::optional<Timestamp> modified =
      Timestamp::Parse(contents.ChildText("LastModified"), Timestamp::ParseForm::kIso, Timestamp::Rounding::kDown);
  if (modified) entry.mtime = modified->GetSeconds();
  uint64_t size = 0;
  if (StrToUInt64(std::string(contents.ChildText("Size")).c_str(), &size) == 0) entry.size = size;
  return entry;
}

}  // namespace

std::optional<std::string_view> ListedRelativeKey(std::string_view prefix, std::string_view key) {
  if (!key.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = key.substr(prefix.size());
  if (rest.empty() || (prefix.empty() && rest == "/")) return rest;
  std::string_view components = rest;
  if (components.ends_with('/')) components.remove_suffix(1);
  for (;;) {
    const size_t end = components.find('/');
    const std::string_view component = components.substr(0, end);
    if (!IsSafePathComponent(component)) return std::nullopt;
    if (end == std::string_view::npos) return rest;
    components.remove_prefix(end + 1);
  }
}

S3ListObjectsRequest::S3ListObjectsRequest(std::string_view prefix, int32_t max_keys, std::string delimiter)
    : S3Request(std::string()), max_keys(max_keys), delimiter(std::move(delimiter)) {
  if (max_keys >= 1 && max_keys <= 999) SetQueryParam("max-keys", std::to_string(max_keys));
  SetQueryParam("prefix", prefix);
  if (!this->delimiter.empty()) SetQueryParam("delimiter", this->delimiter);
}

void S3ListObjectsRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  // Google's XML listing has version 1 alone: nothing to switch to.
  switches_version = target.service == S3Service::kAmazonS3;
  bool v2 = switches_version && target.endpoint == GetDefaultCloudEndpoints().s3;
  if (switches_version && !v2) {
    V2Endpoints& endpoints = ListObjectsV2Endpoints();
    std::lock_guard<std::mutex> lock(endpoints.mutex);
    v2 = endpoints.hosts.contains(target.endpoint);
  }
  if (v2) {
    SetQueryParam("list-type", "2");
    marker_param = "continuation-token";
    next_marker_element = "NextContinuationToken";
  }
  endpoint = target.endpoint;
  out = Prepare(HttpRequest::kGet, ByteVector(), target);
}

bool S3ListObjectsRequest::TakeResponse(HttpClientResponse& reply) {
  std::vector<ListObjectsEntry> entries = std::move(response.entries);
  S3ListObjectsResponse page(reply);
  const auto finish = [&](bool complete) {
    if (!page.IsFailed()) page.entries = std::move(entries);
    response = std::move(page);
    return complete;
  };
  if (page.IsFailed()) return finish(true);
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> root = ReadXmlReply(reply, "ListBucketResult", page, document);
  if (!root) return finish(true);

  for (const XmlElement& contents : root->Children("Contents")) entries.push_back(ReadObject(contents));
  for (const XmlElement& prefixes : root->Children("CommonPrefixes")) {
    ListObjectsEntry entry;
    entry.name = std::string(prefixes.ChildText("Prefix"));
    if (!delimiter.empty() && entry.name.ends_with(delimiter)) entry.name.resize(entry.name.size() - delimiter.size());
    entries.push_back(std::move(entry));
  }
  if (root->ChildText("IsTruncated") == "false") return finish(true);

  const std::optional<XmlElement> next = root->Child(next_marker_element);
  if (!next && switches_version && marker_param == "marker") {
    LogLine("Looks like endpoint %s does not support list-objects-v1, switch to v2 by default for the endpoint.",
            endpoint.c_str());
    V2Endpoints& endpoints = ListObjectsV2Endpoints();
    std::lock_guard<std::mutex> lock(endpoints.mutex);
    endpoints.hosts.insert(endpoint);
    reply.SetRequestRestart();
    page.transportError = reply.error;
    return finish(true);
  }
  const std::string marker(next ? next->Text() : std::string_view());
  if (max_keys != -1 && next) {
    page.next_marker = marker;
    return finish(true);
  }
  if (marker.empty() || marker == QueryParam(marker_param)) {
    RejectReply(reply, page, "a truncated object listing without a next page");
    return finish(true);
  }
  page.next_marker = marker;
  SetQueryParam(marker_param, marker);
  return finish(false);
}

void S3ListObjectsRequest::ResetResponse() {
  response = S3ListObjectsResponse();
  RemoveQueryParam(marker_param);
}

}  // namespace zuza
