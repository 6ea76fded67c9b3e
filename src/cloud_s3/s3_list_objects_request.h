#pragma once
// S3ListObjectsRequest: the objects of the bucket whose keys begin with a
// prefix, optionally rolled up by a delimiter into common prefixes, as one
// list of ListObjectsEntry. max_keys -1 fetches every page within one
// exchange (TakeResponse asks to be sent again at once after each truncated
// page); 1 to 1000 fetches one page and leaves the position of the next in
// next_marker.
//
// Version 1 of the call pages by "marker"/"NextMarker", version 2
// ("list-type=2") by "continuation-token"/"NextContinuationToken". A request
// speaks version 2 when its endpoint is in the process's set of version-2
// endpoints: the default endpoint host, and every endpoint that answered a
// truncated version-1 page without a NextMarker. Such an answer logs the
// switch, adds the endpoint and marks the reply for a restart, so the
// connection's retry starts the listing over as version 2. The set lives for
// the process and is not saved; its own mutex guards it.
//
// Google's listing (GSListObjectsRequest, this class under GSCredentials)
// is version 1 alone: it never sends "list-type" and never switches.
//
// A truncated page that names no next page (as version 2 or on Google), an empty one, or
// the one just asked for, fails an all-pages listing rather than asking for
// the same page forever.
//
// Threads and lifetime as for every S3Request (s3_request.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_s3/s3_request.h"

namespace zuza {

// One listed object, or one common prefix (no ETag).
struct ListObjectsEntry {
  std::string name;    // the key as sent; a prefix without its trailing delimiter
  std::string etag;    // without its surrounding quotes; empty for a prefix
  int64_t mtime = -1;  // LastModified rounded down; -1 for a prefix or an unreadable time
  uint64_t size = 0;
  bool operator==(const ListObjectsEntry&) const = default;
};

struct S3ListObjectsResponse : S3Response {
  using S3Response::S3Response;
  // Pages in arrival order; in a page the objects, then the prefixes.
  std::vector<ListObjectsEntry> entries;
  std::string next_marker;  // of the last truncated page read
};

// The rest of a listed key below prefix ("a/" lists "a/b/c" as "b/c"), or
// nullopt when the key lies outside the prefix or a component of the rest is
// empty, ".", ".." or holds a zero byte: the service stores such keys as
// they are, but no path of a synchronised folder names them, and a folder
// walk or delete that took them as paths would reach past its folder. One
// trailing "/" (the marker object of a folder) is allowed, and so is the
// marker of the listed folder itself: the empty rest, or "/" below the
// bucket root.
std::optional<std::string_view> ListedRelativeKey(std::string_view prefix, std::string_view key);

class S3ListObjectsRequest final : public S3Request {
 public:
  S3ListObjectsRequest(std::string_view prefix, int32_t max_keys, std::string delimiter);
  void BuildHttpRequest(HttpRequest& out, const S3Target& target) override;
  bool TakeResponse(HttpClientResponse& reply) override;
  void ResetResponse() override;

  const int32_t max_keys;
  const std::string delimiter;
  std::string endpoint;  // of the last build
  bool switches_version = true;  // of the last build: false on Google
  std::string marker_param = "marker";
  std::string next_marker_element = "NextMarker";
  S3ListObjectsResponse response;
};

}  // namespace zuza
