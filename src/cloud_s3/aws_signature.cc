#include "cloud_s3/aws_signature.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/string.h"
#include "codec/parsed_url.h"
#include "crypto/hash.h"
#include "http/http_request.h"

namespace zuza {

namespace {

constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";
constexpr char kService[] = "s3";
constexpr char kScopeEnd[] = "aws4_request";

ByteVector Bytes(std::string_view text) {
  return ByteVector(text.data(), text.size());
}

ByteVector Hmac(const ByteVector& key, std::string_view message) {
  HMAC256 mac(key);
  mac.Update(message.data(), message.size());
  return mac.Final();
}

// date/region/s3/aws4_request
std::string CredentialScope(std::string_view date, std::string_view region) {
  std::string scope(date);
  scope += '/';
  scope += region;
  scope += '/';
  scope += kService;
  scope += '/';
  scope += kScopeEnd;
  return scope;
}

std::string Sha256Hex(std::string_view text) {
  const std::unique_ptr<BaseHash> digest = CreateSha2Hash();
  digest->Update(text.data(), text.size());
  return HexEncodeLower(digest->Final());
}

}  // namespace

std::string BuildAws4CanonicalRequest(const HttpRequest& request, std::string_view payload_hash,
                                      std::string* signed_headers) {
  std::string text = request.GetMethodName();
  text += '\n';
  const std::string& path = request.url().path;
  text += path.empty() ? std::string_view("/") : std::string_view(path);
  text += '\n';

  // Names and values stay as the client holds them, encoded.
  std::map<std::string_view, const QueryParam*, std::less<>> params;
  for (const QueryParam& param : request.url().params) params.insert_or_assign(param.name, &param);
  bool first = true;
  for (const auto& [name, param] : params) {
    if (!first) text += '&';
    first = false;
    text += name;
    if (param->no_value) continue;
    text += '=';
    text += param->value;
  }
  text += '\n';

  std::map<std::string, std::string_view> headers;
  for (const std::string& line : request.header_lines()) {
    const size_t colon = line.find(": ");
    FATAL_ASSERT(colon != std::string::npos);
    std::string name = line.substr(0, colon);
    for (char& c : name) c = AsciiLower(c);
    headers.insert_or_assign(std::move(name), std::string_view(line).substr(colon + 2));
  }
  std::string names;
  for (const auto& [name, value] : headers) {
    text += name;
    text += ':';
    text += value;
    text += '\n';
    names += name;
    names += ';';
  }
  text += '\n';
  *signed_headers = StripTrailingChars(names, ";");
  text += *signed_headers;
  text += '\n';
  text += payload_hash;
  return text;
}

std::string BuildAws4StringToSign(std::string_view timestamp, std::string_view date,
                                  std::string_view canonical_request, std::string_view region) {
  std::string text = kAlgorithm;
  text += '\n';
  text += timestamp;
  text += '\n';
  text += CredentialScope(date, region);
  text += '\n';
  text += Sha256Hex(canonical_request);
  return text;
}

std::string ComputeAws4Signature(std::string_view secret_access_key, std::string_view string_to_sign,
                                 std::string_view date, std::string_view region) {
  std::string first_key = "AWS4";
  first_key += secret_access_key;
  const ByteVector date_key = Hmac(Bytes(first_key), date);
  const ByteVector region_key = Hmac(date_key, region);
  const ByteVector service_key = Hmac(region_key, kService);
  const ByteVector signing_key = Hmac(service_key, kScopeEnd);
  return HexEncodeLower(Hmac(signing_key, string_to_sign));
}

std::string FormatAws4Authorization(std::string_view access_key_id, std::string_view date,
                                    std::string_view signature, std::string_view signed_headers,
                                    std::string_view region) {
  std::string text = kAlgorithm;
  text += " Credential=";
  text += access_key_id;
  text += '/';
  text += CredentialScope(date, region);
  text += ", SignedHeaders=";
  text += signed_headers;
  text += ", Signature=";
  text += signature;
  return text;
}

}  // namespace zuza
