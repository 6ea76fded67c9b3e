#pragma once
// The Azure Files listings: the files and directories directly inside one
// directory (AfListFilesRequest, one page or all of them), and the byte
// ranges of a file that hold data (AfListRangesRequest). Both read XML
// replies; a reply whose body does not parse, lacks its top element (or a
// part every page carries) or is over the reader's bound fails the exchange
// with SE_HTTP_CLIENT_ERROR, on the reply too, so the connection's loop
// retries it as it retries a lost exchange and then reports it.
//
// Threads as for AfRequest: the connection's send path builds a request and
// gives it its replies; the caller reads the response once it finished.

#include <cstdint>
#include <string>
#include <vector>

#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/af_request.h"

namespace zuza {

struct AfFileEntry {
  std::string name;  // without any path
  AfEntryKind kind = AfEntryKind::kFile;
  uint64_t contentLength = 0;  // 0 for a directory, or when the listing gave none
};

struct AfListFilesResponse : AfResponse {
  // In the order the service sent them, over every page asked for.
  std::vector<AfFileEntry> entries;
  // The marker of the last page that carried one; more entries follow it.
  std::string nextMarker;
};

// Every page, rather than one of at most so many entries.
inline constexpr uint32_t kAfListAllPages = ~uint32_t{0};
inline constexpr uint32_t kAfMaxListPage = 5000;

// GET ?[maxresults][&prefix]&restype=directory&comp=list. A name that could
// leave the directory or is none (empty, ".", "..", or holding "/", "\" or
// NUL) is skipped and logged.
class AfListFilesRequest final : public SharedKeyBodilessRequest<AfRequest, HttpRequest::kGet> {
 public:
  // directory: empty for the share's root. maxResults: 1 to kAfMaxListPage
  // for one page, kAfListAllPages for all; any other value is a programming
  // error.
  AfListFilesRequest(std::string directory, std::string_view prefix, uint32_t maxResults);
  // False while every page is asked for and this one named the next.
  bool TakeResponse(HttpClientResponse& reply) override;
  // The listing starts again from the first page.
  void ResetResponse() override;

  AfListFilesResponse response;

 private:
  const uint32_t max_results_;
};

struct AfFileRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct AfListRangesResponse : AfResponse {
  std::vector<AfFileRange> ranges;  // in document order
};

// GET ?comp=rangelist over length bytes from offset (0: the whole file).
class AfListRangesRequest final : public SharedKeyBodilessRequest<AfRequest, HttpRequest::kGet> {
 public:
  AfListRangesRequest(std::string path, uint64_t offset, uint64_t length);
  bool TakeResponse(HttpClientResponse& reply) override;

  AfListRangesResponse response;
};

}  // namespace zuza
