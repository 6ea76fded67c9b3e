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

#include <span>
#include <string>
#include <string_view>

#include "codec/parsed_url.h"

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

}  // namespace zuza
