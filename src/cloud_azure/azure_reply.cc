#include "cloud_azure/azure_reply.h"

#include "base/log.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "codec/base64.h"

namespace zuza {

std::string TrimAzureETag(std::string_view etag) { return TrimChars(etag, "\""); }

std::string ReadAzureETag(const HttpClientResponse& reply) { return TrimAzureETag(reply.GetHeader("ETag")); }

ByteVector ReadAzureContentMd5(const HttpClientResponse& reply) {
  return Base64Decode(reply.GetHeader("Content-MD5")).value_or(ByteVector());
}

int64_t ReadAzureTime(std::string_view text, Timestamp::ParseForm form) {
  const std::optional<Timestamp> time = Timestamp::Parse(text, form, Timestamp::Rounding::kDown);
  return time ? time->seconds : kAzureNoTime;
}

int64_t ReadAzureLastModified(const HttpClientResponse& reply) {
  return ReadAzureTime(reply.GetHeader("Last-Modified"), Timestamp::ParseForm::kHttpDate);
}

uint64_t ReadAzureNumber(std::string_view text) {
  uint64_t value = 0;
  return StrToUInt64(std::string(text).c_str(), &value) == 0 ? value : 0;
}

void RejectAzureReply(const char* what, std::string_view reason, HttpClientResponse& reply, CloudResponse& response) {
  LogLine("%s: unreadable reply: %s", what, CutText(reason, 256).c_str());
  reply.error = kAzureUnreadableReply;
  reply.error_text = std::string(reason);
  response.transportError = kAzureUnreadableReply;
  response.httpStatus = reply.status;
}

std::optional<XmlElement> ReadAzureXmlReply(const char* what, std::string_view root, HttpClientResponse& reply,
                                            CloudResponse& response, std::optional<XmlDocument>& document) {
  std::string reason;
  document = XmlDocument::Parse(std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()),
                                &reason);
  if (document) {
    if (std::optional<XmlElement> element = document->Root(root)) return element;
    reason = "no " + std::string(root);
  }
  RejectAzureReply(what, reason, reply, response);
  return std::nullopt;
}

bool CheckAzureCopyStatus(const char* what, const HttpClientResponse& reply, CloudResponse& response) {
  const std::string status = reply.GetHeader("x-ms-copy-status");
  if (status == "success") return true;
  LogLine("%s: copy status \"%s\" is no finished copy", what, CutText(status, 64).c_str());
  response.transportError = kAzureUnreadableReply;
  return false;
}

}  // namespace zuza
