#pragma once
// An S3 service stand-in on HttpStandIn (127.0.0.1, path-style URLs
// "/<bucket>/<key>"): one bucket held in memory, objects with their ETags
// (the MD5 of the bytes, quoted) and modification times, multipart uploads
// with their parts. Every request's AWS Signature Version 4 and payload
// hash are recomputed here with OpenSSL alone, never with the code under
// test: a request that fails either gets 403. A request of a kind the
// stand-in does not know gets 400 with the reason. A ranged GET is answered
// 206 with its Content-Range, as S3 answers it. Listings come in pages
// of page_size records (object listings, parts, uploads); a version-1
// object listing names its NextMarker only when it has a delimiter, as S3
// does. A request that asks for
// gzip is a complaint of the frame (HttpStandIn::complaints): replies must
// come back as stored.
//
// As Google Cloud Storage's XML interface (Service::kGoogle): the bucket is
// the first label of the Host header, requests are signed for the region
// "nowhere-1" with "x-goog-" header names and the project header, a copy
// with "x-amz-" names and no project, its source "/bucket/key"; a PUT with
// "compose" joins at most 32 objects; listings are version 1 alone (a
// "list-type" gets 400), a truncated page always names its NextMarker; a
// DELETE of an object that is not there gets 404.
//
// Threads: the store is touched on the serving thread and, under the
// stand-in's lock, by the test's accessors.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vavo_error.h"
#include "support/http_stand_in.h"

namespace zuza::s3_test {

// What a request makes of a success it cannot read.
inline constexpr int32_t kUnreadableReply = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);

struct StoredObject {
  std::string bytes;
  std::string etag;  // quoted
  std::string content_type;
  int64_t mtime = 0;
  // Set for an object known by its size alone, bytes empty: a size no test
  // holds in memory, for HEAD and copies.
  std::optional<uint64_t> size_only;
  uint64_t size() const { return size_only.value_or(bytes.size()); }
  int64_t components = 1;  // Google's component count: a composed object's sources'
};

class S3StandIn {
 public:
  static constexpr char kAccessId[] = "AKIDSTANDIN";
  static constexpr char kSecret[] = "stand/in+secret";
  static constexpr char kRegion[] = "eu-central-1";
  static constexpr char kBucket[] = "bkt";
  // The modification time of every object (2020-01-02T03:04:05Z).
  static constexpr int64_t kMtime = 1577934245;

  // Google's project, the value of "x-goog-project-id".
  static constexpr char kProject[] = "stand-in-project";
  static constexpr char kGoogleRegion[] = "nowhere-1";
  static constexpr size_t kMaxComposeComponents = 32;

  enum class Service { kAmazonS3, kGoogle };

  explicit S3StandIn(Service service = Service::kAmazonS3);

  HttpStandIn& frame() { return frame_; }
  // "127.0.0.1:<port>", the endpoint of the credentials.
  std::string endpoint() const;

  void Put(const std::string& key, std::string bytes, std::string content_type = "binary/octet-stream");
  std::optional<StoredObject> Get(const std::string& key) const;
  // False when no object had the key.
  bool Remove(const std::string& key);
  // Every object's key, in order.
  std::vector<std::string> Keys() const;
  // An object of that size known by its size alone (StoredObject::size_only).
  void PutSized(const std::string& key, uint64_t size);
  // The uploads not yet completed nor aborted.
  size_t OpenUploads() const;
  // Starts an upload of key with these parts (number and bytes); its id.
  std::string StartUpload(const std::string& key, const std::map<uint64_t, std::string>& parts);
  // Records per listing page; set before the listing runs.
  void SetPageSize(size_t records);

  // The canonical request the stand-in signed for a request (for failures).
  static std::string CanonicalRequest(const StandInRequest& request, std::string_view signed_headers,
                                      std::string_view header_prefix = "x-amz-");

 private:
  struct Upload {
    std::string key;
    std::map<uint64_t, StoredObject> parts;
  };

  StandInReply Serve(const StandInRequest& request);
  StandInReply ServeObject(const StandInRequest& request, const std::string& key);
  StandInReply ListObjects(const StandInRequest& request);
  StandInReply ListUploads(const StandInRequest& request);
  StandInReply ListParts(const StandInRequest& request, const std::string& upload_id);
  StandInReply Compose(const StandInRequest& request, const std::string& key);
  // The reason a request's signature or payload hash is wrong, or nullopt.
  std::optional<std::string> CheckSignature(const StandInRequest& request) const;
  // Google's complaint about the request's dialect, or nullopt.
  std::optional<std::string> CheckGoogleHeaders(const StandInRequest& request) const;
  // The provider header names' prefix the request must use.
  std::string HeaderPrefix(const StandInRequest& request) const;

  const Service service_;
  mutable std::mutex mutex_;
  std::map<std::string, StoredObject> objects_;  // guarded by mutex_
  std::map<std::string, Upload> uploads_;        // guarded by mutex_
  uint64_t next_upload_ = 1;                     // guarded by mutex_
  size_t page_size_ = 1000;                      // guarded by mutex_
  HttpStandIn frame_;                            // last: its thread goes first
};

// OpenSSL's digests, as the stand-in and the tests' own expectations use them.
std::string Sha256Hex(std::string_view bytes);
std::string Md5Hex(std::string_view bytes);
std::string Sha1Hex(std::string_view bytes);

}  // namespace zuza::s3_test
