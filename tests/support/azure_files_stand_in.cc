#include "support/azure_files_stand_in.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>
#include <utility>

#include "base/string.h"
#include "base/url.h"
#include "platform/timestamp.h"
#include "support/shared_key.h"

namespace zuza {

namespace {

constexpr const char* kAttributeNames[] = {"ReadOnly",  "Hidden",  "System",           "Directory",  "Archive",
                                           "None",      "Temporary", "Offline",        "NotContentIndexed",
                                           "NoScrubData"};

std::string EscapeXml(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

StandInReply ErrorReply(int status, std::string_view code, std::string_view message) {
  StandInReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/xml"}};
  reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + std::string(code) + "</Code><Message>" +
               EscapeXml(message) + "</Message></Error>";
  return reply;
}

StandInReply BadRequest(std::string_view reason) { return ErrorReply(400, "InvalidInput", reason); }

// The patterns are compiled as the program starts, before any serving
// thread: compiling one fills the standard library's shared character tables
// as it goes, which a pattern compiled on the serving thread would fill
// beside the test's own thread.
// The service's date: an HTTP date with English names, always GMT.
const std::regex kHttpDate(
    "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
const std::regex kIsoTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{1,7})?Z");
// "bytes=first-last".
const std::regex kByteRange("bytes=([0-9]{1,19})-([0-9]{1,19})");

bool IsHttpDate(const std::string& text) { return std::regex_match(text, kHttpDate); }

bool IsIsoTime(const std::string& text) { return std::regex_match(text, kIsoTime); }

bool IsAttributeList(const std::string& text) {
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(" | ", start);
    const std::string name = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (std::find(std::begin(kAttributeNames), std::end(kAttributeNames), name) == std::end(kAttributeNames)) {
      return false;
    }
    if (bar == std::string::npos) return true;
    start = bar + 3;
  }
}

std::optional<uint64_t> Number(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 19 ||
      !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(*text);
}

std::optional<std::pair<uint64_t, uint64_t>> ByteRange(const std::optional<std::string>& text) {
  std::smatch match;
  if (!text || !std::regex_match(*text, match, kByteRange)) return std::nullopt;
  const uint64_t first = std::stoull(match[1]);
  const uint64_t last = std::stoull(match[2]);
  if (last < first) return std::nullopt;
  return std::make_pair(first, last);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NowIso() { return Timestamp::Now().FormatUtc(Timestamp::UtcForm::kIsoTicks); }

void AddProperties(StandInReply& reply, const AzureFilesStandIn::Node& node) {
  reply.headers.emplace_back("x-ms-file-attributes", node.attributes);
  reply.headers.emplace_back("x-ms-file-creation-time", node.creation_time);
  reply.headers.emplace_back("x-ms-file-last-write-time", node.last_write_time);
  reply.headers.emplace_back("x-ms-file-id", std::to_string(node.file_id));
  reply.headers.emplace_back("ETag", "\"0x8D1" + std::to_string(node.data.size()) + "\"");
}

}  // namespace

AzureFilesStandIn::AzureFilesStandIn(std::string account, std::string key, std::string share, size_t page_size)
    : account_(std::move(account)),
      key_(std::move(key)),
      share_(std::move(share)),
      page_size_(page_size),
      server_([this](const StandInRequest& request) { return Handle(request); }) {
  // The serving thread runs by now.
  std::lock_guard<std::mutex> lock(mutex_);
  Node root;
  root.directory = true;
  root.attributes = "Directory";
  root.file_id = next_file_id_++;
  nodes_.emplace("", root);
}

std::string AzureFilesStandIn::endpoint() const {
  const std::string url = server_.url("");
  return url.substr(url.find("://") + 3);
}

void AzureFilesStandIn::PutFile(const std::string& path, std::string data, std::string attributes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node node;
  node.data = std::move(data);
  node.attributes = std::move(attributes);
  node.file_id = next_file_id_++;
  nodes_[path] = std::move(node);
}

void AzureFilesStandIn::PutDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node node;
  node.directory = true;
  node.attributes = "Directory";
  node.file_id = next_file_id_++;
  nodes_[path] = std::move(node);
}

void AzureFilesStandIn::PutFileNow(const std::string& path, std::string data) {
  PutFile(path, std::move(data));
  std::lock_guard<std::mutex> lock(mutex_);
  Node& node = nodes_[path];
  node.creation_time = node.last_write_time = NowIso();
}

bool AzureFilesStandIn::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path.empty() || nodes_.erase(path) == 0) return false;
  const std::string below = path + "/";
  for (auto node = nodes_.lower_bound(below); node != nodes_.end() && node->first.starts_with(below);)
    node = nodes_.erase(node);
  return true;
}

std::vector<std::string> AzureFilesStandIn::Paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

std::optional<AzureFilesStandIn::Node> AzureFilesStandIn::Find(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = nodes_.find(path);
  if (found == nodes_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> AzureFilesStandIn::strings_to_sign() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return strings_to_sign_;
}

StandInReply AzureFilesStandIn::Handle(const StandInRequest& request) {
  const std::string root = "/" + account_ + "/" + share_ + "/";
  if (!request.path.starts_with(root)) return BadRequest("no such account and share: " + request.path);
  const std::string path = UrlDecode(request.path.substr(root.size()));

  const std::string string_to_sign = SharedKeyStringToSign(request, account_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    strings_to_sign_.push_back(string_to_sign);
  }

  const std::string signature = SharedKeySignature(string_to_sign, key_);
  const std::string authorization = request.Header("Authorization").value_or("");
  const std::string date = request.Header("x-ms-date").value_or("");
  if (authorization != "SharedKey " + account_ + ":" + signature || !IsHttpDate(date)) {
    const std::string sent = authorization.substr(std::min(authorization.size(), authorization.find(':') + 1));
    StandInReply reply = ErrorReply(403, "AuthenticationFailed", "Server failed to authenticate the request.");
    reply.body.insert(reply.body.size() - std::string_view("</Error>").size(),
                      "<AuthenticationErrorDetail>The MAC signature found in the HTTP request '" + EscapeXml(sent) +
                          "' is not the same as any computed signature. Server used following string to sign: '" +
                          EscapeXml(string_to_sign) + "'.</AuthenticationErrorDetail>");
    return reply;
  }
  if (request.Header("x-ms-version") != std::string(kVersion)) return BadRequest("x-ms-version is not 2019-07-07");

  std::lock_guard<std::mutex> lock(mutex_);
  return Serve(request, path);
}

StandInReply AzureFilesStandIn::Serve(const StandInRequest& request, const std::string& path) {
  const std::optional<std::string> comp = request.Query("comp");
  const bool directory = request.Query("restype") == std::string("directory");
  const auto found = nodes_.find(path);
  const bool exists = found != nodes_.end() && found->second.directory == directory;

  if (request.method == "GET" && directory && comp == std::string("list")) return List(request, path);
  if (request.method == "PUT") return Put(request, path);
  if (request.method == "GET" && !directory && (!comp || comp == std::string("rangelist"))) {
    if (!exists) return ErrorReply(404, "ResourceNotFound", "The specified resource does not exist.");
    const std::string& data = found->second.data;
    if (comp) {
      StandInReply reply;
      reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Ranges>";
      if (!data.empty()) reply.body += "<Range><Start>0</Start><End>" + std::to_string(data.size() - 1) + "</End></Range>";
      reply.body += "</Ranges>";
      return reply;
    }
    StandInReply reply;
    AddProperties(reply, found->second);
    const std::optional<std::string> range_text = request.Header("Range");
    if (!range_text) {
      reply.body = data;
      return reply;
    }
    const auto range = ByteRange(range_text);
    if (!range) return BadRequest("unreadable Range " + *range_text);
    if (range->first >= data.size()) return ErrorReply(416, "InvalidRange", "The range specified is invalid.");
    reply.status = 206;
    reply.body = data.substr(range->first, range->second - range->first + 1);
    return reply;
  }
  if (request.method == "HEAD" && !comp) {
    StandInReply reply;
    if (!exists) {
      reply.status = 404;
      return reply;
    }
    AddProperties(reply, found->second);
    reply.headers.emplace_back("Content-Length", std::to_string(found->second.data.size()));
    return reply;
  }
  if (request.method == "DELETE" && !comp) {
    if (!exists || path.empty()) return ErrorReply(404, "ResourceNotFound", "The specified resource does not exist.");
    if (directory) {
      for (const auto& [other, node] : nodes_) {
        if (!other.empty() && ParentOf(other) == path && other != path) {
          return ErrorReply(409, "DirectoryNotEmpty", "The specified directory is not empty.");
        }
      }
    } else if (found->second.attributes.find("ReadOnly") != std::string::npos) {
      return ErrorReply(409, "ReadOnlyAttribute", "The specified resource is read-only and cannot be modified.");
    }
    nodes_.erase(found);
    StandInReply reply;
    reply.status = 202;
    return reply;
  }
  return BadRequest("unknown request " + request.method + " " + request.target);
}

StandInReply AzureFilesStandIn::List(const StandInRequest& request, const std::string& path) {
  const auto found = nodes_.find(path);
  if (found == nodes_.end() || !found->second.directory) {
    return ErrorReply(404, "ResourceNotFound", "The specified resource does not exist.");
  }
  size_t page_size = page_size_;
  if (const std::optional<std::string> max_text = request.Query("maxresults")) {
    const std::optional<uint64_t> max = Number(max_text);
    if (!max || *max < 1 || *max > 5000) return BadRequest("maxresults out of range: " + *max_text);
    page_size = std::min<size_t>(page_size, *max);
  }
  size_t page = 0;
  if (const std::optional<std::string> marker = request.Query("marker")) {
    const std::optional<uint64_t> number = marker->starts_with("M") ? Number(marker->substr(1)) : std::nullopt;
    if (!number || *number == 0) return BadRequest("unknown marker " + *marker);
    page = *number;
  }
  const std::string prefix = request.Query("prefix").value_or("");
  std::vector<std::pair<std::string, const Node*>> children;
  for (const auto& [other, node] : nodes_) {
    if (other.empty() || ParentOf(other) != path) continue;
    const std::string name = NameOf(other);
    // The service matches names, and so prefixes, without regard to case.
    if (StartsWithNoCase(name.c_str(), prefix.c_str())) children.emplace_back(name, &node);
  }
  const size_t first = std::min(children.size(), page * page_size);
  const size_t end = std::min(children.size(), first + page_size);

  StandInReply reply;
  reply.headers = {{"Content-Type", "application/xml"}};
  std::string& body = reply.body;
  body = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"http://" +
         endpoint() + "/" + account_ + "/\" ShareName=\"" + EscapeXml(share_) + "\" DirectoryPath=\"" +
         EscapeXml(path) + "\"><Prefix>" + EscapeXml(prefix) + "</Prefix><Entries>";
  for (size_t i = first; i < end; ++i) {
    const auto& [name, node] = children[i];
    if (node->directory) {
      body += "<Directory><Name>" + EscapeXml(name) + "</Name><Properties /></Directory>";
    } else {
      body += "<File><Name>" + EscapeXml(name) + "</Name><Properties><Content-Length>" +
              std::to_string(node->data.size()) + "</Content-Length></Properties></File>";
    }
  }
  body += "</Entries><NextMarker>";
  if (end < children.size()) body += "M" + std::to_string(page + 1);
  body += "</NextMarker></EnumerationResults>";
  return reply;
}

StandInReply AzureFilesStandIn::Put(const StandInRequest& request, const std::string& path) {
  const std::optional<std::string> comp = request.Query("comp");
  const bool directory = request.Query("restype") == std::string("directory");
  const auto found = nodes_.find(path);
  const bool exists = found != nodes_.end() && found->second.directory == directory;
  const auto parent = nodes_.find(ParentOf(path));
  StandInReply reply;
  reply.status = 201;

  // The properties a create or a set names; "preserve" keeps what is there.
  const auto take_properties = [&](Node& node, bool create) -> std::optional<std::string> {
    for (const char* name : {"x-ms-file-creation-time", "x-ms-file-last-write-time"}) {
      const std::optional<std::string> value = request.Header(name);
      if (!value) return std::string("missing ") + name;
      if (*value == "preserve" && !create) continue;
      if (*value != "now" && !IsIsoTime(*value)) return std::string("invalid ") + name + " " + *value;
      (std::string_view(name) == "x-ms-file-creation-time" ? node.creation_time : node.last_write_time) =
          *value == "now" ? NowIso() : *value;
    }
    const std::optional<std::string> permission = request.Header("x-ms-file-permission");
    if (permission != std::string(create ? "inherit" : "preserve")) return "unexpected x-ms-file-permission";
    const std::optional<std::string> attributes = request.Header("x-ms-file-attributes");
    if (!attributes) return "missing x-ms-file-attributes";
    if (*attributes == "preserve" && !create) return std::nullopt;
    if (!IsAttributeList(*attributes)) return "invalid x-ms-file-attributes " + *attributes;
    node.attributes = *attributes;
    return std::nullopt;
  };

  if (comp == std::string("range")) {
    if (directory || !exists) return ErrorReply(404, "ResourceNotFound", "The specified resource does not exist.");
    if (request.Header("x-ms-write") != std::string("update")) return BadRequest("x-ms-write is not update");
    const auto range = ByteRange(request.Header("Range"));
    if (!range) return BadRequest("a range write without a Range");
    if (range->second - range->first + 1 != request.body.size()) return BadRequest("Range and body differ");
    std::string& data = found->second.data;
    if (range->second >= data.size()) return ErrorReply(416, "InvalidRange", "The range specified is invalid.");
    data.replace(range->first, request.body.size(), request.body);
    return reply;
  }
  if (comp == std::string("properties")) {
    if (!exists) return ErrorReply(404, "ResourceNotFound", "The specified resource does not exist.");
    Node changed = found->second;
    if (const std::optional<std::string> size_text = request.Header("x-ms-content-length")) {
      const std::optional<uint64_t> size = Number(size_text);
      if (directory || !size) return BadRequest("invalid x-ms-content-length");
      changed.data.resize(*size, '\0');
    }
    if (const std::optional<std::string> reason = take_properties(changed, false)) return BadRequest(*reason);
    found->second = std::move(changed);
    reply.status = 200;
    return reply;
  }
  if (comp) return BadRequest("unknown comp " + *comp);
  if (parent == nodes_.end() || !parent->second.directory || path.empty()) {
    return ErrorReply(404, "ParentNotFound", "The specified parent path does not exist.");
  }
  if (const std::optional<std::string> source_url = request.Header("x-ms-copy-source")) {
    const std::string source_root = "http://" + endpoint() + "/" + account_ + "/" + share_ + "/";
    if (directory || !source_url->starts_with(source_root)) return BadRequest("copy source outside the share");
    const auto source = nodes_.find(UrlDecode(source_url->substr(source_root.size())));
    if (source == nodes_.end() || source->second.directory) {
      return ErrorReply(404, "CannotVerifyCopySource", "The specified resource does not exist.");
    }
    nodes_[path] = source->second;
    nodes_[path].file_id = next_file_id_++;
    reply.status = 202;
    reply.headers = {{"x-ms-copy-status", "success"},
                     {"ETag", "\"0x8D1" + std::to_string(source->second.data.size()) + "\""},
                     {"Last-Modified", "Fri, 02 Jan 2026 03:04:05 GMT"}};
    return reply;
  }
  Node node;
  node.directory = directory;
  if (directory) {
    if (found != nodes_.end()) return ErrorReply(409, "ResourceAlreadyExists", "The specified resource already exists.");
    if (request.Header("x-ms-type") || request.Header("x-ms-content-length")) {
      return BadRequest("a directory has no type or length");
    }
  } else {
    if (request.Header("x-ms-type") != std::string("file")) return BadRequest("unknown request PUT " + request.target);
    const std::optional<uint64_t> size = Number(request.Header("x-ms-content-length"));
    if (!size || *size > (64u << 20)) return BadRequest("invalid x-ms-content-length");
    if (found != nodes_.end() && found->second.directory) {
      return ErrorReply(409, "ResourceAlreadyExists", "The specified resource already exists.");
    }
    node.data.assign(*size, '\0');
  }
  if (const std::optional<std::string> reason = take_properties(node, true)) return BadRequest(*reason);
  reply.headers = {{"x-ms-file-creation-time", node.creation_time},
                   {"x-ms-file-last-write-time", node.last_write_time}};
  node.file_id = next_file_id_++;
  nodes_[path] = std::move(node);
  return reply;
}

}  // namespace zuza
