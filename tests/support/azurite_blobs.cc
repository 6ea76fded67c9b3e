#include "support/azurite_blobs.h"

#include <regex>

#include "base/url.h"
#include "platform/timestamp.h"
#include "support/http_stand_in.h"
#include "support/run_program.h"
#include "support/shared_key.h"

namespace zuza {

namespace {

constexpr char kCurl[] = "/usr/bin/curl";
// A version azurite serves and the blob requests of the daemon name.
constexpr char kVersion[] = "2018-03-28";

std::string UnescapeXml(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    const std::string_view from(entity);
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, from.size(), plain);
  }
  return text;
}

// The text between the first open tag and its close after from, or none.
std::optional<std::string> Element(const std::string& xml, const std::string& name, size_t from = 0) {
  const std::string open = "<" + name + ">";
  const size_t start = xml.find(open, from);
  if (start == std::string::npos) return std::nullopt;
  const size_t end = xml.find("</" + name + ">", start);
  if (end == std::string::npos) return std::nullopt;
  return xml.substr(start + open.size(), end - start - open.size());
}

}  // namespace

AzuriteBlobs::AzuriteBlobs()
    : service_("azurite/dist/src/blob/main.js",
               {"--blobHost", "127.0.0.1", "--blobPort", "0", "--inMemoryPersistence", "--extentMemoryLimit", "256",
                "--disableTelemetry", "--silent"},
               "successfully listens on http://127.0.0.1:") {}

AzuriteBlobs::Reply AzuriteBlobs::Send(const std::string& method, const std::string& container,
                                       const std::string& blob,
                                       const std::vector<std::pair<std::string, std::string>>& query,
                                       const std::string& body,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
  StandInRequest request;
  request.method = method;
  request.path = "/" + std::string(kAccount) + "/" + container + (blob.empty() ? "" : "/" + UriEncode(blob));
  request.query = query;
  request.headers = headers;
  request.headers.emplace_back("x-ms-date", Timestamp::Now().FormatUtcEnglish(Timestamp::UtcForm::kHttpDate));
  request.headers.emplace_back("x-ms-version", kVersion);
  const bool sends_body = method == "PUT" || method == "POST";
  if (sends_body) {
    request.headers.emplace_back("Content-Length", std::to_string(body.size()));
    request.headers.emplace_back("Content-Type", "application/octet-stream");
  }
  const std::string signature = SharedKeySignature(SharedKeyStringToSign(request, kAccount), kKey);

  std::string target = request.path;
  for (size_t i = 0; i < query.size(); ++i)
    target += (i ? "&" : "?") + UrlEncode(query[i].first) + "=" + UrlEncode(query[i].second);
  // Expect: a body goes at once, without an interim answer before the reply.
  std::vector<std::string> arguments = {"-s", "-i", "--max-time", "60", "-X", method, "-H", "Expect:",
                                        "-H", "Authorization: SharedKey " + std::string(kAccount) + ":" + signature};
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Length") continue;  // curl's own, of the same body
    arguments.insert(arguments.end(), {"-H", name + ": " + value});
  }
  if (sends_body) {
    const std::string file = service_.scratch().WriteFile("body" + std::to_string(++bodies_), body);
    arguments.insert(arguments.end(), {"--data-binary", "@" + file});
  }
  arguments.push_back("http://" + endpoint() + target);
  const ProgramRun run = RunProgram(kCurl, arguments, service_.scratch().path());
  Reply reply;
  std::smatch match;
  if (!std::regex_search(run.output, match, std::regex("^HTTP/1\\.1 ([0-9]{3}) "))) return reply;
  reply.status = std::stoi(match[1]);
  const size_t end = run.output.find("\r\n\r\n");
  if (end != std::string::npos) reply.body = run.output.substr(end + 4);
  return reply;
}

bool AzuriteBlobs::CreateContainer(const std::string& container) {
  return Send("PUT", container, "", {{"restype", "container"}}).status == 201;
}

std::optional<std::vector<std::string>> AzuriteBlobs::List(const std::string& container, const std::string& prefix,
                                                           bool uncommitted) {
  std::vector<std::string> names;
  std::string marker;
  // Bounded: a service that keeps naming a next page is no service.
  for (int page = 0; page < 1000; ++page) {
    std::vector<std::pair<std::string, std::string>> query = {
        {"restype", "container"}, {"comp", "list"}, {"prefix", prefix}};
    if (uncommitted) query.emplace_back("include", "uncommittedblobs");
    if (!marker.empty()) query.emplace_back("marker", marker);
    const Reply reply = Send("GET", container, "", query);
    if (reply.status != 200) return std::nullopt;
    for (size_t at = reply.body.find("<Blob>"); at != std::string::npos; at = reply.body.find("<Blob>", at + 1)) {
      if (const std::optional<std::string> name = Element(reply.body, "Name", at)) names.push_back(UnescapeXml(*name));
    }
    marker = UnescapeXml(Element(reply.body, "NextMarker").value_or(""));
    if (marker.empty()) return names;
  }
  return std::nullopt;
}

std::optional<std::string> AzuriteBlobs::Get(const std::string& container, const std::string& blob) {
  Reply reply = Send("GET", container, blob, {});
  if (reply.status != 200) return std::nullopt;
  return std::move(reply.body);
}

bool AzuriteBlobs::Put(const std::string& container, const std::string& blob, const std::string& bytes) {
  return Send("PUT", container, blob, {}, bytes, {{"x-ms-blob-type", "BlockBlob"}}).status == 201;
}

bool AzuriteBlobs::Remove(const std::string& container, const std::string& blob) {
  return Send("DELETE", container, blob, {}).status == 202;
}

std::optional<size_t> AzuriteBlobs::Blocks(const std::string& container, const std::string& blob,
                                           const std::string& list_type) {
  const Reply reply = Send("GET", container, blob, {{"comp", "blocklist"}, {"blocklisttype", list_type}});
  if (reply.status != 200) return std::nullopt;
  const std::string blocks =
      Element(reply.body, list_type == "committed" ? "CommittedBlocks" : "UncommittedBlocks").value_or("");
  size_t count = 0;
  for (size_t at = blocks.find("<Block>"); at != std::string::npos; at = blocks.find("<Block>", at + 1)) ++count;
  return count;
}

}  // namespace zuza
