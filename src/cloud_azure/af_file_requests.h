#pragma once
// The Azure Files operations on one file or directory of a share: copy,
// create, delete, get properties, get (whole or a range), put range and set
// properties. Each request holds its response by value and reads each reply
// into it whole (WholeReplyRequest), so after a retry it tells of the last
// attempt only. A failed exchange is recorded in the response (transport
// error and status), never refused by the request; what it means is the
// caller's.
//
// Threads as for AfRequest: the connection's send path builds a request and
// gives it its replies; the caller reads the response once it finished.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "cloud/whole_reply_request.h"
#include "cloud_azure/af_request.h"
#include "cloud_azure/azure_reply.h"

namespace zuza {

enum class AfEntryKind : int32_t { kFile = 1, kDirectory = 2 };

// The file attribute bits ("x-ms-file-attributes" names), as Windows has them.
inline constexpr uint32_t kAfAttributeReadOnly = 0x1;
inline constexpr uint32_t kAfAttributeHidden = 0x2;
inline constexpr uint32_t kAfAttributeSystem = 0x4;
inline constexpr uint32_t kAfAttributeDirectory = 0x10;
inline constexpr uint32_t kAfAttributeArchive = 0x20;
inline constexpr uint32_t kAfAttributeNone = 0x80;
inline constexpr uint32_t kAfAttributeTemporary = 0x100;
inline constexpr uint32_t kAfAttributeOffline = 0x1000;
inline constexpr uint32_t kAfAttributeNotContentIndexed = 0x2000;
inline constexpr uint32_t kAfAttributeNoScrubData = 0x20000;
// Leaves a set-properties request's attributes as they are.
inline constexpr uint32_t kAfPreserveAttributes = ~uint32_t{0};
// Leaves a set-properties request's size, or a time, as it is.
inline constexpr uint64_t kAfPreserveSize = ~uint64_t{0};
inline constexpr int64_t kAfNoTime = kAzureNoTime;
// The service's answer to a delete of a read-only entry (and to creating
// one that exists).
inline constexpr int32_t kAfConflictStatus = 409;

// The names of the set bits joined by " | " ("Directory" added for a
// directory, the bit 0x10 itself ignored); "None" when none is left.
std::string FormatAfFileAttributes(uint32_t attributes, AfEntryKind kind);
// The bits of the names between "|" (blanks around them dropped); a name
// of another spelling or case sets nothing.
uint32_t ParseAfFileAttributes(std::string_view text);

// Times in the responses are seconds since 1970 UTC, kAfNoTime when the reply
// gave none that reads.
// The name the copy's log lines give it.
inline constexpr char kAfCopyFileRequestName[] = "AfCopyFileRequest";
using AfCopyFileResponse = SharedKeyCopyResponse<kAfCopyFileRequestName>;

struct AfCreateFileResponse : AfResponse {
  static AfCreateFileResponse From(const HttpClientResponse& reply);
  int64_t lastWriteTime = kAfNoTime;
  int64_t creationTime = kAfNoTime;
};

struct AfGetFilePropertiesResponse : AfResponse {
  // contentLength is the reply's, also on a failed one.
  static AfGetFilePropertiesResponse From(const HttpClientResponse& reply);
  uint64_t contentLength = 0;
  uint64_t fileId = 0;
  uint64_t parentId = 0;
  uint32_t attributes = 0;
  int64_t lastWriteTime = kAfNoTime;
  int64_t creationTime = kAfNoTime;
  std::string etag;
};

struct AfGetFileResponse : AfResponse {
  // The body is moved out of the reply, also on a failed one (the service's
  // error text).
  static AfGetFileResponse From(HttpClientResponse& reply);
  ByteVector body;
  int64_t lastWriteTime = kAfNoTime;
  int64_t creationTime = kAfNoTime;
};

using AfDeleteFileResponse = AfResponse;
using AfPutRangeResponse = AfResponse;
using AfSetFilePropertiesResponse = AfResponse;

class AfCopyFileRequest final : public SharedKeyCopyRequest<AfRequest, AfCopyFileResponse> {
 public:
  using SharedKeyCopyRequest::SharedKeyCopyRequest;
};

// PUT: a file of that size (no bytes yet), or a directory.
class AfCreateFileRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AfRequest, HttpRequest::kPut>, AfCreateFileResponse> {
 public:
  AfCreateFileRequest(std::string path, AfEntryKind kind, uint64_t size, int64_t lastWriteTime, int64_t creationTime);
};

class AfDeleteFileRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AfRequest, HttpRequest::kDelete>, AfDeleteFileResponse> {
 public:
  AfDeleteFileRequest(std::string path, AfEntryKind kind);
};

// HEAD.
class AfGetFilePropertiesRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AfRequest, HttpRequest::kHead>, AfGetFilePropertiesResponse> {
 public:
  AfGetFilePropertiesRequest(std::string path, AfEntryKind kind);
};

// GET of length bytes from offset; length 0 reads the whole file.
class AfGetFileRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AfRequest, HttpRequest::kGet>, AfGetFileResponse> {
 public:
  AfGetFileRequest(std::string path, uint64_t offset, uint64_t length);
};

// PUT of the bytes at offset ("x-ms-write" update); every build sends a copy,
// so that a retry sends the same bytes.
class AfPutRangeRequest final : public WholeReplyRequest<AfRequest, AfPutRangeResponse> {
 public:
  AfPutRangeRequest(std::string path, uint64_t offset, ByteVector body);
  void BuildHttpRequest(HttpRequest& out, const AfCredentials& credentials) override;

  const ByteVector body;
  const uint64_t offset;
  const uint64_t length;
};

// PUT comp=properties: size (kAfPreserveSize keeps it; a directory has none),
// times (kAfNoTime keeps them), attributes (kAfPreserveAttributes keeps
// them); the permission always stays.
class AfSetFilePropertiesRequest final
    : public WholeReplyRequest<SharedKeyBodilessRequest<AfRequest, HttpRequest::kPut>, AfSetFilePropertiesResponse> {
 public:
  AfSetFilePropertiesRequest(std::string path, AfEntryKind kind, uint64_t size, int64_t lastWriteTime,
                             int64_t creationTime, uint32_t attributes);
};

}  // namespace zuza
