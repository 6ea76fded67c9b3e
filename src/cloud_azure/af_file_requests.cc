#include "cloud_azure/af_file_requests.h"

#include <utility>

#include "base/string.h"
#include "cloud_azure/azure_reply.h"
#include "platform/timestamp.h"

namespace zuza {

namespace {

struct AttributeName {
  uint32_t bit;
  std::string_view name;
};

// In the order a request lists them; "Directory" is added by kind alone.
constexpr AttributeName kAttributeNames[] = {
    {kAfAttributeReadOnly, "ReadOnly"},
    {kAfAttributeHidden, "Hidden"},
    {kAfAttributeSystem, "System"},
    {kAfAttributeNone, "None"},
    {kAfAttributeArchive, "Archive"},
    {kAfAttributeTemporary, "Temporary"},
    {kAfAttributeOffline, "Offline"},
    {kAfAttributeNotContentIndexed, "NotContentIndexed"},
    {kAfAttributeNoScrubData, "NoScrubData"},
};

int64_t ReadIsoTime(const HttpClientResponse& reply, std::string_view header) {
  return ReadAzureTime(reply.GetHeader(header), Timestamp::ParseForm::kIso);
}

}  // namespace

std::string FormatAfFileAttributes(uint32_t attributes, AfEntryKind kind) {
  std::string text;
  for (const AttributeName& attribute : kAttributeNames) {
    if ((attributes & attribute.bit) == 0) continue;
    if (!text.empty()) text += " | ";
    text += attribute.name;
  }
  if (kind == AfEntryKind::kDirectory) {
    if (!text.empty()) text += " | ";
    text += "Directory";
  }
  return text.empty() ? std::string("None") : text;
}

uint32_t ParseAfFileAttributes(std::string_view text) {
  uint32_t attributes = 0;
  for (const std::string& piece : SplitAnyOf(text, "|", true)) {
    const std::string name = TrimChars(piece, " ");
    if (name == "Directory") attributes |= kAfAttributeDirectory;
    for (const AttributeName& attribute : kAttributeNames) {
      if (name == attribute.name) attributes |= attribute.bit;
    }
  }
  return attributes;
}

AfCreateFileResponse AfCreateFileResponse::From(const HttpClientResponse& reply) {
  AfCreateFileResponse response = ReadAzureResponse<AfCreateFileResponse>(reply);
  if (response.IsFailed()) return response;
  response.lastWriteTime = ReadIsoTime(reply, "x-ms-file-last-write-time");
  response.creationTime = ReadIsoTime(reply, "x-ms-file-creation-time");
  return response;
}

AfGetFilePropertiesResponse AfGetFilePropertiesResponse::From(const HttpClientResponse& reply) {
  AfGetFilePropertiesResponse response = ReadAzureResponse<AfGetFilePropertiesResponse>(reply);
  // -1: the reply announced no length.
  response.contentLength = reply.content_length > 0 ? static_cast<uint64_t>(reply.content_length) : 0;
  if (response.IsFailed()) return response;
  response.lastWriteTime = ReadIsoTime(reply, "x-ms-file-last-write-time");
  response.creationTime = ReadIsoTime(reply, "x-ms-file-creation-time");
  response.etag = ReadAzureETag(reply);
  response.fileId = ReadAzureNumber(reply.GetHeader("x-ms-file-id"));
  response.parentId = ReadAzureNumber(reply.GetHeader("x-ms-file-parent-id"));
  response.attributes = ParseAfFileAttributes(reply.GetHeader("x-ms-file-attributes"));
  return response;
}

AfGetFileResponse AfGetFileResponse::From(HttpClientResponse& reply) {
  AfGetFileResponse response;
  response.body = std::move(reply.body);
  static_cast<AfResponse&>(response) = AfResponse(reply);
  if (response.IsFailed()) return response;
  response.lastWriteTime = ReadIsoTime(reply, "x-ms-file-last-write-time");
  response.creationTime = ReadIsoTime(reply, "x-ms-file-creation-time");
  return response;
}

AfCreateFileRequest::AfCreateFileRequest(std::string path, AfEntryKind kind, uint64_t size, int64_t lastWriteTime,
                                         int64_t creationTime)
    : WholeReplyRequest(std::move(path)) {
  if (kind == AfEntryKind::kDirectory) {
    AddQueryParam("restype", "directory");
  } else {
    SetHeader("x-ms-content-length", size);
    SetHeader("x-ms-type", "file");
  }
  SetTimeHeader("x-ms-file-last-write-time", lastWriteTime);
  SetTimeHeader("x-ms-file-creation-time", creationTime);
  SetHeader("x-ms-file-permission", "inherit");
  SetHeader("x-ms-file-attributes", "None");
}

AfDeleteFileRequest::AfDeleteFileRequest(std::string path, AfEntryKind kind)
    : WholeReplyRequest(std::move(path)) {
  if (kind == AfEntryKind::kDirectory) AddQueryParam("restype", "directory");
}

AfGetFilePropertiesRequest::AfGetFilePropertiesRequest(std::string path, AfEntryKind kind)
    : WholeReplyRequest(std::move(path)) {
  if (kind == AfEntryKind::kDirectory) AddQueryParam("restype", "directory");
}

AfGetFileRequest::AfGetFileRequest(std::string path, uint64_t offset, uint64_t length)
    : WholeReplyRequest(std::move(path)) {
  SetRange(offset, length);
}

AfPutRangeRequest::AfPutRangeRequest(std::string path, uint64_t start, ByteVector bytes)
    : WholeReplyRequest(std::move(path)), body(std::move(bytes)), offset(start), length(body.size()) {
  AddQueryParam("comp", "range");
  SetHeader("x-ms-write", "update");
  SetRange(offset, length);
}

void AfPutRangeRequest::BuildHttpRequest(HttpRequest& out, const AfCredentials& credentials) {
  Prepare(out, HttpRequest::kPut, body, credentials);
}

AfSetFilePropertiesRequest::AfSetFilePropertiesRequest(std::string path, AfEntryKind kind, uint64_t size,
                                                       int64_t lastWriteTime, int64_t creationTime,
                                                       uint32_t attributes)
    : WholeReplyRequest(std::move(path)) {
  AddQueryParam("comp", "properties");
  if (kind == AfEntryKind::kDirectory) {
    AddQueryParam("restype", "directory");
  } else if (size != kAfPreserveSize) {
    SetHeader("x-ms-content-length", size);
  }
  const auto set_time = [this](std::string_view name, int64_t time) {
    if (time == kAfNoTime) {
      SetHeader(name, "preserve");
    } else {
      SetTimeHeader(name, time);
    }
  };
  set_time("x-ms-file-last-write-time", lastWriteTime);
  set_time("x-ms-file-creation-time", creationTime);
  SetHeader("x-ms-file-permission", "preserve");
  SetHeader("x-ms-file-attributes",
            attributes == kAfPreserveAttributes ? std::string("preserve") : FormatAfFileAttributes(attributes, kind));
}

}  // namespace zuza
