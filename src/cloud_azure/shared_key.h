#pragma once
// The storage service's Shared Key scheme, shared by the Azure Files and the
// Azure Blob requests: the canonical string to sign of a prepared request and
// the "Authorization" value that signs it (HMAC-SHA256 keyed with the
// account key). A request base sets every header it sends first ("Host",
// "x-ms-date", "x-ms-version", "Content-Length", its own, "Content-Type" and
// "Range") and its query, then signs what it built: a header added afterwards
// is not signed.
//
// Pure functions: any thread. The strings to sign and the signatures derive
// from the account key: none of them belongs in a log.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "codec/parsed_url.h"
#include "http/http_request.h"

namespace zuza {

// Line feeds join: the method; the values of the first header lines named
// "Content-Encoding", "Content-Language", "Content-Length", "Content-MD5",
// "Content-Type", "Date", "If-Modified-Since", "If-Match", "If-None-Match",
// "If-Unmodified-Since" and "Range" (names compared exactly; an empty line for
// a header that is missing, and for a "Content-Length" of 0); every header line
// that begins with "x-ms-" as name ":" value, sorted bytewise as whole lines,
// each followed by a line feed; then the resource: "/", the account and the
// URL's path as it is sent (percent-encoded), and for each query parameter,
// ordered bytewise by its lower-cased, percent-decoded name, a line feed, that
// name, ":" and its percent-decoded value ("+" stays); a name given twice signs
// once, with the later value. header_lines are "Name: value" texts; the query
// parameters are kept encoded, as parsed_url holds them.
std::string MakeSharedKeyStringToSign(std::string_view method, std::string_view account, std::string_view url_path,
                                      std::span<const std::string> header_lines,
                                      std::span<const QueryParam> query);

// The Base64 HMAC-SHA256 of the string to sign, keyed with the Base64-decoded
// account key. A key that does not decode keys the MAC with no bytes: the
// request still goes out signed, and the service refuses it.
std::string MakeSharedKeySignature(std::string_view account_key, std::string_view string_to_sign);

// "SharedKey <account>:<signature>".
std::string MakeSharedKeyAuthorization(std::string_view account, std::string_view account_key,
                                       std::string_view string_to_sign);

// The string to sign of a prepared request: its method, header lines, URL
// path and query.
std::string MakeSharedKeyStringToSign(std::string_view account, const HttpRequest& request);

// What the Azure Files and the Azure Blob credentials both hold, viewed.
struct SharedKeyAccount {
  std::string_view account;
  std::string_view key;  // Base64 text
  std::string_view container;
  std::string_view endpoint;
  std::string_view proto;
};

// The service a request goes to: the public host suffix that puts the
// account in the host name, and the version its requests name.
struct SharedKeyService {
  std::string_view default_suffix;
  std::string_view version;
};

// "proto://account.suffix/container/" when the endpoint is the service's
// suffix byte for byte, else "proto://endpoint/account/container/" (an
// emulator's host and port); then the path percent-encoded whole ("/" too).
std::string MakeSharedKeyUrl(const SharedKeyService& service, const SharedKeyAccount& account, std::string_view path);

// What one request sends besides its method and body.
struct SharedKeyRequestParts {
  std::string_view path;
  uint64_t range_offset = 0;
  uint64_t range_length = 0;  // 0: no "Range"
  const std::map<std::string, std::string, std::less<>>* headers = nullptr;  // extra headers, sent in name order
  std::span<const std::pair<std::string, std::string>> query;                // in order; a later name replaces
};

// Fills out: the URL of the path; "x-ms-date" (the clock cache's time, with
// English names whatever the time locale), "x-ms-version", "Content-Length", the extra
// headers, the body (with its "Content-Type"), "Range", the query; then
// "Authorization" signing all of it.
void PrepareSharedKeyRequest(HttpRequest& out, int32_t method, ByteVector body, const SharedKeyService& service,
                             const SharedKeyAccount& account, const SharedKeyRequestParts& parts);

}  // namespace zuza
