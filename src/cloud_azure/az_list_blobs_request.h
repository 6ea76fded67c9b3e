#pragma once
// AzListBlobsRequest: the blobs of a container whose names begin with a
// prefix, and with a delimiter the virtual folders one level down, one page
// or every page. Each page's blobs come before its folders; pages are
// appended in order.
//
// A page's reply is unreadable (azure_reply.h: failed, and retried by the
// connection from the first page) when its body does not parse, its top
// element is no EnumerationResults or has no NextMarker, a Blob lacks its
// Name, Properties or a non-empty Content-Length, or a BlobPrefix its Name;
// and when its NextMarker was already sent in this listing, since following
// it would page for ever.
//
// Threads as for AzRequest: the connection's send path builds a request and
// gives it its replies; the caller reads the response once it finished.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_azure/az_request.h"
#include "cloud_azure/azure_reply.h"

namespace zuza {

struct AzBlobEntry {
  // The blob's name, or the virtual folder's without its trailing delimiter.
  std::string name;
  std::string etag;                     // without its double quotes; empty for a folder
  int64_t lastModified = kAzureNoTime;  // always so for a folder
  uint64_t contentLength = 0;           // 0 for a folder, or when the listing gave no number
  bool isPrefix = false;                // a virtual folder (a BlobPrefix)
};

struct AzListBlobsResponse : AzResponse {
  std::vector<AzBlobEntry> entries;
  // The marker of the last page that carried one; more entries follow it.
  std::string nextMarker;
};

// Every page, rather than one of at most so many entries.
inline constexpr int32_t kAzListAllPages = -1;
inline constexpr int32_t kAzMaxListPage = 1000;

// The "include" items.
inline constexpr uint32_t kAzIncludeCopy = 0x01;
inline constexpr uint32_t kAzIncludeMetadata = 0x02;
inline constexpr uint32_t kAzIncludeDeleted = 0x04;
inline constexpr uint32_t kAzIncludeUncommittedBlobs = 0x08;
inline constexpr uint32_t kAzIncludeSnapshots = 0x10;

// GET ?[maxresults]&prefix[&delimiter][&include]&restype=container&comp=list
class AzListBlobsRequest final : public SharedKeyBodilessRequest<AzRequest, HttpRequest::kGet> {
 public:
  // maxResults: 1 to kAzMaxListPage for one page (kAzMaxListPage: the
  // service's own page size), kAzListAllPages for all; any other value is a
  // programming error. include: kAzInclude bits, others ignored.
  AzListBlobsRequest(std::string_view prefix, int32_t maxResults, std::string delimiter, uint32_t include);
  // False while every page is asked for and this one named the next.
  bool TakeResponse(HttpClientResponse& reply) override;
  // The listing starts again from the first page.
  void ResetResponse() override;

  AzListBlobsResponse response;

 private:
  // Appends the page's entries to response; false with the reason when the
  // page is unreadable (what response then holds is to be dropped).
  bool ReadPage(const XmlElement& results, std::string* reason);
  // Whether the marker was sent by an earlier page of this listing.
  bool WasSent(std::string_view marker) const;

  const int32_t max_results_;
  const std::string delimiter_;
};

}  // namespace zuza
