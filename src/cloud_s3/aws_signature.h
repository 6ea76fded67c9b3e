#pragma once
// AWS Signature Version 4 ("AWS4-HMAC-SHA256"), which authenticates the
// requests of Amazon S3 and of Google Cloud Storage's XML interface. The
// service in every credential scope is "s3", for both.
//
// A request base first adds every header it sends (the client's "Host", the
// date and payload-hash headers, "Content-Length", its own, "Range"), then
// calls, in this order, BuildAws4CanonicalRequest, BuildAws4StringToSign,
// ComputeAws4Signature and FormatAws4Authorization, and adds the result as
// "Authorization". A header added after signing is not signed. The texts it
// passes: the timestamp as "%Y%m%dT%H%M%SZ" (also sent as the date header)
// and the date as "%Y%m%d", both of the request's UTC time; the payload hash
// as the SHA-256 of the exact body bytes (of no bytes too) in lower-case
// hexadecimal, also sent as the payload-hash header.
//
// Pure functions: any thread. Their results and the strings to sign derive
// from the secret: none of them belongs in a log.

#include <string>
#include <string_view>

namespace zuza {

class HttpRequest;

// The canonical request, lines joined by LF: the method, the URL's path as
// it stands (encoded by whoever built the URL; "/" for none, as the client
// sends it), the query parameters by name (bytewise, the last of a repeated
// name; a bare one as its name alone), each header line's name lower-cased
// and its value byte for byte as name ":" value, sorted by name (the last of
// a repeated one), an empty line, the signed-header list, and the payload
// hash. *signed_headers, passed in empty, gets the signed-header list: the
// lower-cased names joined by ";". A header line without ": " is a
// programming error that ends the process.
std::string BuildAws4CanonicalRequest(const HttpRequest& request, std::string_view payload_hash,
                                      std::string* signed_headers);
// "AWS4-HMAC-SHA256", the timestamp, the credential scope
// (date/region/s3/aws4_request) and the canonical request's SHA-256 in hex,
// each line ended by LF but the last.
std::string BuildAws4StringToSign(std::string_view timestamp, std::string_view date,
                                  std::string_view canonical_request, std::string_view region);
// The HMAC-SHA256 chain from "AWS4" and the secret through the date, the
// region, "s3" and "aws4_request", over the string to sign: 64 lower-case
// hexadecimal digits.
std::string ComputeAws4Signature(std::string_view secret_access_key, std::string_view string_to_sign,
                                 std::string_view date, std::string_view region);
// "AWS4-HMAC-SHA256 Credential=<id>/<date>/<region>/s3/aws4_request,
// SignedHeaders=<list>, Signature=<hex>" (one line).
std::string FormatAws4Authorization(std::string_view access_key_id, std::string_view date,
                                    std::string_view signature, std::string_view signed_headers,
                                    std::string_view region);

}  // namespace zuza
