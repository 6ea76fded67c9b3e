#include "support/s3_stand_in.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/url.h"

namespace zuza::s3_test {

namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return Hex(out, size);
}

std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &size);
  return std::string(reinterpret_cast<char*>(out), size);
}

// AWS's URI encoding of a query name or value: only the unreserved bytes stay.
std::string AwsEncode(std::string_view text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Field(std::string_view text, std::string_view name) {
  const size_t at = text.find(name);
  if (at == std::string_view::npos) return {};
  const size_t start = at + name.size();
  const size_t end = text.find(',', start);
  return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string FormatTime(int64_t seconds, const char* format) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[64];
  strftime(text, sizeof text, format, &tm);
  return text;
}

std::string HttpDate(int64_t seconds) { return FormatTime(seconds, "%a, %d %b %Y %H:%M:%S GMT"); }
std::string IsoDate(int64_t seconds) { return FormatTime(seconds, "%Y-%m-%dT%H:%M:%S.000Z"); }

StandInReply Error(int status, std::string_view code, std::string_view message) {
  return {status, {{"Content-Type", "application/xml"}},
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) + "</Code><Message>" +
              std::string(message) + "</Message></Error>"};
}

StandInReply Xml(std::string body) {
  return {200, {{"Content-Type", "application/xml"}},
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::move(body)};
}

StoredObject MakeObject(std::string bytes, std::string content_type) {
  StoredObject object;
  object.etag = "\"" + Md5Hex(bytes) + "\"";
  object.bytes = std::move(bytes);
  object.content_type = std::move(content_type);
  object.mtime = S3StandIn::kMtime;
  return object;
}

// "bytes=a-b" within size, or nullopt. A read's range may run past the end:
// S3 answers the bytes up to it.
std::optional<std::pair<size_t, size_t>> ParseRange(std::string_view range, size_t size, bool up_to_end = false) {
  unsigned long long first = 0, last = 0;
  if (std::sscanf(std::string(range).c_str(), "bytes=%llu-%llu", &first, &last) != 2) return std::nullopt;
  if (up_to_end && first < size) last = std::min<unsigned long long>(last, size - 1);
  if (first > last || last >= size) return std::nullopt;
  return std::make_pair(static_cast<size_t>(first), static_cast<size_t>(last));
}

std::string Between(std::string_view text, std::string_view open, std::string_view close, size_t* from) {
  const size_t a = text.find(open, *from);
  if (a == std::string_view::npos) return {};
  const size_t b = text.find(close, a + open.size());
  if (b == std::string_view::npos) return {};
  *from = b + close.size();
  return std::string(text.substr(a + open.size(), b - a - open.size()));
}

std::string Unescape(std::string text) {
  const std::pair<std::string, std::string> entities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return Digest(EVP_sha256(), bytes); }
std::string Md5Hex(std::string_view bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha1Hex(std::string_view bytes) { return Digest(EVP_sha1(), bytes); }

S3StandIn::S3StandIn(Service service)
    : service_(service), frame_([this](const StandInRequest& request) { return Serve(request); }) {
  frame_.SetChecker([](const StandInRequest& request) -> std::optional<std::string> {
    const std::optional<std::string> encoding = request.Header("Accept-Encoding");
    if (encoding && encoding->find("gzip") != std::string::npos) return "asks for gzip";
    return std::nullopt;
  });
}

std::string S3StandIn::endpoint() const {
  const std::string url = frame_.url("");
  return url.substr(url.find("://") + 3);
}

void S3StandIn::Put(const std::string& key, std::string bytes, std::string content_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_[key] = MakeObject(std::move(bytes), std::move(content_type));
}

std::optional<StoredObject> S3StandIn::Get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = objects_.find(key);
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

bool S3StandIn::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return objects_.erase(key) > 0;
}

std::vector<std::string> S3StandIn::Keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, object] : objects_) keys.push_back(key);
  return keys;
}

void S3StandIn::PutSized(const std::string& key, uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  StoredObject object = MakeObject("", "binary/octet-stream");
  object.etag = "\"" + Md5Hex(key + ":" + std::to_string(size)) + "\"";
  object.size_only = size;
  objects_[key] = std::move(object);
}

size_t S3StandIn::OpenUploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_.size();
}

std::string S3StandIn::StartUpload(const std::string& key, const std::map<uint64_t, std::string>& parts) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string id = "started-" + std::to_string(next_upload_++);
  uploads_[id].key = key;
  for (const auto& [number, bytes] : parts) uploads_[id].parts[number] = MakeObject(bytes, "");
  return id;
}

void S3StandIn::SetPageSize(size_t records) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_size_ = records;
}

std::string S3StandIn::CanonicalRequest(const StandInRequest& request, std::string_view signed_headers,
                                        std::string_view header_prefix) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [name, value] : request.query) query.emplace_back(AwsEncode(name), AwsEncode(value));
  std::sort(query.begin(), query.end());
  std::string canonical = request.method + "\n" + request.path + "\n";
  for (size_t i = 0; i < query.size(); ++i) {
    canonical += (i ? "&" : "") + query[i].first + "=" + query[i].second;
  }
  canonical += "\n";
  size_t start = 0;
  while (start <= signed_headers.size()) {
    size_t end = signed_headers.find(';', start);
    if (end == std::string_view::npos) end = signed_headers.size();
    const std::string name(signed_headers.substr(start, end - start));
    canonical += name + ":" + request.Header(name).value_or("") + "\n";
    start = end + 1;
  }
  canonical += "\n" + std::string(signed_headers) + "\n" +
               request.Header(std::string(header_prefix) + "content-sha256").value_or("");
  return canonical;
}

std::string S3StandIn::HeaderPrefix(const StandInRequest& request) const {
  if (service_ == Service::kAmazonS3 || request.Header("x-amz-copy-source")) return "x-amz-";
  return "x-goog-";
}

std::optional<std::string> S3StandIn::CheckGoogleHeaders(const StandInRequest& request) const {
  const bool copy = request.Header("x-amz-copy-source").has_value();
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with(copy ? "x-goog-" : "x-amz-")) return "header " + name + (copy ? " on a copy" : "");
  }
  const std::optional<std::string> project = request.Header("x-goog-project-id");
  if (!copy && project != kProject) return "project " + project.value_or("(none)");
  return std::nullopt;
}

std::optional<std::string> S3StandIn::CheckSignature(const StandInRequest& request) const {
  const std::string prefix = HeaderPrefix(request);
  const std::string region = service_ == Service::kGoogle ? kGoogleRegion : kRegion;
  const std::string payload_hash = request.Header(prefix + "content-sha256").value_or("");
  if (payload_hash != Sha256Hex(request.body)) return "payload hash " + payload_hash + " is not the body's";
  const std::string authorization = request.Header("Authorization").value_or("");
  const std::string date_time = request.Header(prefix + "date").value_or("");
  const std::string date = date_time.substr(0, 8);
  const std::string scope = date + "/" + region + "/s3/aws4_request";
  if (!authorization.starts_with("AWS4-HMAC-SHA256 Credential=" + std::string(kAccessId) + "/" + scope + ", ")) {
    return "credential of " + authorization;
  }
  const std::string signed_headers = Field(authorization, "SignedHeaders=");
  // Every header the request carries is signed; the client adds only these
  // on its way out, after signing.
  std::vector<std::string> sent;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "authorization" && lower != "connection" && lower != "user-agent") sent.push_back(lower);
  }
  std::sort(sent.begin(), sent.end());
  std::string expected_list;
  for (size_t i = 0; i < sent.size(); ++i) expected_list += (i ? ";" : "") + sent[i];
  if (signed_headers != expected_list) return "signed headers " + signed_headers + ", sent " + expected_list;
  const std::string canonical = CanonicalRequest(request, signed_headers, prefix);
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + date_time + "\n" + scope + "\n" + Sha256Hex(canonical);
  std::string key = Hmac("AWS4" + std::string(kSecret), date);
  key = Hmac(key, region);
  key = Hmac(key, "s3");
  key = Hmac(key, "aws4_request");
  const std::string raw = Hmac(key, to_sign);
  const std::string signature = Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  if (Field(authorization, "Signature=") != signature) return "signature over\n" + canonical;
  return std::nullopt;
}

StandInReply S3StandIn::Serve(const StandInRequest& request) {
  if (const std::optional<std::string> wrong = CheckSignature(request)) {
    // As the services do, the refusal quotes what the client signed with.
    StandInReply refusal = Error(403, "SignatureDoesNotMatch", *wrong);
    const std::string authorization = request.Header("Authorization").value_or("");
    refusal.body.insert(refusal.body.rfind("</Error>"), "<SignatureProvided>" + Field(authorization, "Signature=") +
                                                            "</SignatureProvided><Authorization>" + authorization +
                                                            "</Authorization>");
    return refusal;
  }
  // Google names the bucket in the host alone.
  const std::string host = request.Header("Host").value_or("");
  const bool google = service_ == Service::kGoogle;
  if (google) {
    if (host.substr(0, host.find('.')) != kBucket) return Error(400, "StandIn", "no bucket in host " + host);
    if (const std::optional<std::string> wrong = CheckGoogleHeaders(request)) return Error(400, "StandIn", *wrong);
  }
  const std::string bucket_prefix = google ? "/" : "/" + std::string(kBucket) + "/";
  if (!request.path.starts_with(bucket_prefix)) return Error(400, "StandIn", "no bucket in " + request.path);
  const std::string key = UrlDecode(request.path.substr(bucket_prefix.size()));
  if (key.empty()) {
    if (request.method == "HEAD" && request.query.empty()) return {200, {{"Server", "S3StandIn"}}, ""};
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.method == "GET" && request.Query("uploads")) return ListUploads(request);
    if (request.method == "GET" && request.Query("prefix")) return ListObjects(request);
    return Error(400, "StandIn", "unknown bucket request " + request.method + " " + request.target);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return ServeObject(request, key);
}

StandInReply S3StandIn::ServeObject(const StandInRequest& request, const std::string& key) {
  const std::optional<std::string> upload_id = request.Query("uploadId");
  const std::optional<std::string> part_number = request.Query("partNumber");
  const std::optional<std::string> copy_source = request.Header("x-amz-copy-source");
  const auto unknown = [&] { return Error(400, "StandIn", "unknown request " + request.method + " " + request.target); };
  const auto upload = upload_id ? uploads_.find(*upload_id) : uploads_.end();
  if (upload_id && (upload == uploads_.end() || upload->second.key != key)) {
    return Error(404, "NoSuchUpload", "no upload " + *upload_id);
  }

  if (request.method == "GET" && upload_id) return ListParts(request, *upload_id);

  if (request.method == "POST") {
    if (request.query.size() == 1 && request.Query("uploads") == std::string() && request.body.empty()) {
      const std::string id = "upload+" + std::to_string(next_upload_++) + "/&id";
      uploads_[id].key = key;
      return Xml("<InitiateMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>" +
                 std::string(kBucket) + "</Bucket><Key>" + key + "</Key><UploadId>" + "upload+" +
                 std::to_string(next_upload_ - 1) + "/&amp;id</UploadId></InitiateMultipartUploadResult>");
    }
    if (upload_id && request.query.size() == 1) {
      std::string bytes;
      uint64_t size = 0;
      bool sized = false;
      size_t from = 0;
      for (;;) {
        const std::string part = Between(request.body, "<Part>", "</Part>", &from);
        if (part.empty()) break;
        size_t at = 0;
        const uint64_t number = std::stoull(Between(part, "<PartNumber>", "</PartNumber>", &at));
        std::string etag = Unescape(Between(part, "<ETag>", "</ETag>", &at));
        // S3 takes an ETag with or without its quotes.
        if (!etag.starts_with('"')) etag = "\"" + etag + "\"";
        const auto stored = upload->second.parts.find(number);
        if (stored == upload->second.parts.end() || stored->second.etag != etag) {
          return Error(400, "InvalidPart", "part " + std::to_string(number) + " " + etag);
        }
        bytes += stored->second.bytes;
        size += stored->second.size();
        sized = sized || stored->second.size_only.has_value();
      }
      // S3 completes no upload with no part.
      if (from == 0) {
        return Error(
            400, "MalformedXML",
            "The XML you provided was not well-formed or did not validate against our published schema");
      }
      objects_[key] = MakeObject(bytes, "binary/octet-stream");
      if (sized) objects_[key].size_only = size;
      uploads_.erase(upload);
      return Xml("<CompleteMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Key>" + key +
                 "</Key><ETag>&quot;" + Md5Hex(bytes) + "-1&quot;</ETag></CompleteMultipartUploadResult>");
    }
    return unknown();
  }

  if (request.method == "PUT") {
    if (service_ == Service::kGoogle && request.Query("compose")) return Compose(request, key);
    if (copy_source) {
      const std::string source_prefix = (service_ == Service::kGoogle ? "/" : "") + std::string(kBucket) + "/";
      if (!copy_source->starts_with(source_prefix)) return Error(400, "StandIn", "copy source " + *copy_source);
      const auto source = objects_.find(UrlDecode(copy_source->substr(source_prefix.size())));
      if (source == objects_.end()) return Error(404, "NoSuchKey", *copy_source);
      if (upload_id && part_number && request.query.size() == 2) {
        const std::string range_text = request.Header("x-amz-copy-source-range").value_or("");
        const auto range = ParseRange(range_text, source->second.size());
        if (!range) return Error(400, "InvalidRange", "copy range");
        const size_t length = range->second - range->first + 1;
        StoredObject part =
            MakeObject(source->second.size_only ? "" : source->second.bytes.substr(range->first, length), "");
        if (source->second.size_only) {
          part.size_only = length;
          part.etag = "\"" + Md5Hex(source->second.etag + range_text) + "\"";
        }
        const std::string etag = part.etag;
        upload->second.parts[std::stoull(*part_number)] = std::move(part);
        return Xml("<CopyPartResult><LastModified>" + IsoDate(kMtime) + "</LastModified><ETag>" + etag +
                   "</ETag></CopyPartResult>");
      }
      if (!request.query.empty()) return unknown();
      StoredObject copy = source->second;
      const std::string etag = copy.etag;
      objects_[key] = std::move(copy);
      return Xml("<CopyObjectResult><LastModified>" + IsoDate(kMtime) + "</LastModified><ETag>" + etag +
                 "</ETag></CopyObjectResult>");
    }
    if (upload_id && part_number && request.query.size() == 2) {
      StoredObject part = MakeObject(request.body, "");
      const std::string etag = part.etag;
      upload->second.parts[std::stoull(*part_number)] = std::move(part);
      return {200, {{"ETag", etag}}, ""};
    }
    if (!request.query.empty()) return unknown();
    StoredObject object = MakeObject(request.body, request.Header("Content-Type").value_or("binary/octet-stream"));
    const std::string etag = object.etag;
    objects_[key] = std::move(object);
    return {200, {{"ETag", etag}}, ""};
  }

  if (request.method == "DELETE") {
    if (upload_id && request.query.size() == 1) {
      uploads_.erase(upload);
      return {204, {}, ""};
    }
    if (!request.query.empty()) return unknown();
    if (objects_.erase(key) == 0 && service_ == Service::kGoogle) return Error(404, "NoSuchKey", key);
    return {204, {}, ""};
  }

  if ((request.method == "GET" || request.method == "HEAD") && request.query.empty()) {
    const auto found = objects_.find(key);
    if (found == objects_.end()) {
      if (request.method == "HEAD") return {404, {}, ""};
      return Error(404, "NoSuchKey", key);
    }
    const StoredObject& object = found->second;
    std::vector<std::pair<std::string, std::string>> headers = {
        {"ETag", object.etag}, {"Last-Modified", HttpDate(object.mtime)}, {"Content-Type", object.content_type}};
    if (request.method == "HEAD") {
      headers.emplace_back("Content-Length", std::to_string(object.size()));
      return {200, headers, ""};
    }
    if (const std::optional<std::string> range = request.Header("Range")) {
      const auto span = ParseRange(*range, object.bytes.size(), true);
      if (!span) return Error(416, "InvalidRange", *range);
      headers.emplace_back("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                std::to_string(span->second) + "/" +
                                                std::to_string(object.bytes.size()));
      return {206, headers, object.bytes.substr(span->first, span->second - span->first + 1)};
    }
    return {200, headers, object.bytes};
  }
  return unknown();
}

StandInReply S3StandIn::ListObjects(const StandInRequest& request) {
  if (service_ == Service::kGoogle && request.Query("list-type")) return Error(400, "StandIn", "list-type on Google");
  const bool v2 = request.Query("list-type") == std::string("2");
  const std::string prefix = request.Query("prefix").value_or("");
  const std::string delimiter = request.Query("delimiter").value_or("");
  std::string marker = request.Query(v2 ? "continuation-token" : "marker").value_or("");
  if (v2 && !marker.empty()) {
    if (!marker.starts_with("token:")) return Error(400, "InvalidArgument", "token " + marker);
    marker = marker.substr(6);
  }
  size_t limit = page_size_;
  if (const std::optional<std::string> max_keys = request.Query("max-keys")) {
    limit = std::min(limit, static_cast<size_t>(std::stoul(*max_keys)));
  }
  for (const auto& [name, value] : request.query) {
    const std::string known[] = {"list-type", "prefix", "delimiter", "max-keys", v2 ? "continuation-token" : "marker"};
    if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
      return Error(400, "StandIn", "unknown listing parameter " + name);
    }
  }
  std::string contents;
  std::string prefixes;
  std::string last;
  size_t count = 0;
  bool truncated = false;
  for (const auto& [key, object] : objects_) {
    if (!key.starts_with(prefix) || (!marker.empty() && key <= marker)) continue;
    std::string item = key;
    const size_t cut = delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
    if (cut != std::string::npos) {
      item = key.substr(0, cut + delimiter.size());
      if (item == last || (!marker.empty() && item <= marker) || marker.starts_with(item)) continue;
    }
    if (count == limit) {
      truncated = true;
      break;
    }
    ++count;
    last = item;
    if (cut != std::string::npos) {
      prefixes += "<CommonPrefixes><Prefix>" + item + "</Prefix></CommonPrefixes>";
    } else {
      contents += "<Contents><Key>" + key + "</Key><LastModified>2020-01-02T03:04:05.678Z</LastModified><ETag>" +
                  object.etag + "</ETag><Size>" + std::to_string(object.bytes.size()) +
                  "</Size><StorageClass>STANDARD</StorageClass></Contents>";
    }
  }
  std::string next;
  if (truncated && v2) next = "<NextContinuationToken>token:" + last + "</NextContinuationToken>";
  if (truncated && !v2 && (!delimiter.empty() || service_ == Service::kGoogle)) {
    next = "<NextMarker>" + last + "</NextMarker>";
  }
  return Xml("<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>" + std::string(kBucket) +
             "</Name><Prefix>" + prefix + "</Prefix><IsTruncated>" + (truncated ? "true" : "false") +
             "</IsTruncated>" + next + contents + prefixes + "</ListBucketResult>");
}

StandInReply S3StandIn::ListUploads(const StandInRequest& request) {
  const std::string prefix = request.Query("prefix").value_or("");
  const std::string key_marker = request.Query("key-marker").value_or("");
  const std::string id_marker = request.Query("upload-id-marker").value_or("");
  std::string records;
  std::pair<std::string, std::string> last;
  size_t count = 0;
  bool truncated = false;
  // By key, then by id, as S3 orders them.
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& [id, upload] : uploads_) order.emplace_back(upload.key, id);
  std::sort(order.begin(), order.end());
  for (const auto& [key, id] : order) {
    if (!key.starts_with(prefix) || (!key_marker.empty() && std::make_pair(key, id) <= std::make_pair(key_marker, id_marker))) {
      continue;
    }
    if (count == page_size_) {
      truncated = true;
      break;
    }
    ++count;
    last = {key, id};
    records += "<Upload><Key>" + key + "</Key><UploadId>" + id +
               "</UploadId><Initiated>2020-01-02T03:04:05.678Z</Initiated></Upload>";
  }
  std::string next;
  if (truncated) {
    next = "<NextKeyMarker>" + last.first + "</NextKeyMarker><NextUploadIdMarker>" + last.second +
           "</NextUploadIdMarker>";
  }
  return Xml("<ListMultipartUploadsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>" +
             std::string(truncated ? "true" : "false") + "</IsTruncated>" + next + records +
             "</ListMultipartUploadsResult>");
}

StandInReply S3StandIn::ListParts(const StandInRequest& request, const std::string& upload_id) {
  const Upload& upload = uploads_.at(upload_id);
  const uint64_t marker = std::stoull(request.Query("part-number-marker").value_or("0"));
  std::string records;
  uint64_t last = 0;
  size_t count = 0;
  bool truncated = false;
  for (const auto& [number, part] : upload.parts) {
    if (number <= marker) continue;
    if (count == page_size_) {
      truncated = true;
      break;
    }
    ++count;
    last = number;
    records += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" + part.etag +
               "</ETag><Size>" + std::to_string(part.bytes.size()) + "</Size></Part>";
  }
  std::string next;
  if (truncated) next = "<NextPartNumberMarker>" + std::to_string(last) + "</NextPartNumberMarker>";
  return Xml("<ListPartsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><UploadId>" + upload_id +
             "</UploadId><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>" + next + records +
             "</ListPartsResult>");
}

StandInReply S3StandIn::Compose(const StandInRequest& request, const std::string& key) {
  if (request.query.size() != 1) return Error(400, "StandIn", "compose with " + request.target);
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    const std::string component = Between(request.body, "<Component>", "</Component>", &from);
    if (component.empty()) break;
    size_t at = 0;
    names.push_back(Unescape(Between(component, "<Name>", "</Name>", &at)));
  }
  if (names.empty() || names.size() > kMaxComposeComponents) {
    return Error(400, "InvalidArgument", std::to_string(names.size()) + " components");
  }
  std::string bytes;
  int64_t components = 0;
  for (const std::string& name : names) {
    const auto source = objects_.find(name);
    if (source == objects_.end()) return Error(404, "NoSuchKey", name);
    bytes += source->second.bytes;
    components += source->second.components;
  }
  StoredObject composed = MakeObject(std::move(bytes), "application/octet-stream");
  composed.components = components;
  const std::string etag = composed.etag;
  objects_[key] = std::move(composed);
  return {200, {{"ETag", etag}, {"x-goog-component-count", std::to_string(components)}}, ""};
}

}  // namespace zuza::s3_test
