#include "netconfig/webui_settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/address_match.h"
#include "base/address_text.h"
#include "codec/base64.h"
#include "crypto/hash.h"
#include "netconfig/network_lock.h"
#include "platform/random_bytes.h"

namespace zuza {

WebuiSettings g_webui_settings;

namespace {

constexpr size_t kSaltRandomBytes = 32;

int ValidateRestrictionEntry(const std::string& entry) {
  size_t slash = entry.find('/');
  std::string address = entry.substr(0, slash);
  in_addr ipv4;
  if (inet_pton(AF_INET, address.c_str(), &ipv4) == 1) {
    if (ipv4.s_addr == 0) return 2;
    if (slash == std::string::npos) return 0;
    std::string mask = entry.substr(slash + 1);
    in_addr netmask;
    if (inet_pton(AF_INET, mask.c_str(), &netmask) == 1) {
      return IsValidNetmask(ntohl(netmask.s_addr)) ? 0 : 2;
    }
    return PrefixLengthMask(mask) ? 0 : 1;
  }
  bool is_ipv6;
  ParseIPv6(address.c_str(), &is_ipv6);
  return is_ipv6 ? 0 : 1;
}

// The listen text as the setters split it. ParseHostAndPort drops a
// bracketed IPv6 host (more than two pieces), so that form is split here at
// its "]:".
HostAndPort SplitListen(const std::string& text) {
  if (text.empty() || text[0] != '[') return ParseHostAndPort(text);
  const size_t close = text.find("]:");
  if (close == std::string::npos) return {text, 0};
  return {text.substr(0, close + 1), static_cast<int>(strtol(text.c_str() + close + 2, nullptr, 10))};
}

void WriteListen(const std::string& host, int port) {
  const bool bare_ipv6 = host.find(':') != std::string::npos && host[0] != '[';
  g_webui_settings.listen.Set((bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
}

}  // namespace

void SetWebuiListenHost(const std::string& host) {
  NetworkLockGuard lock;
  WriteListen(host, SplitListen(g_webui_settings.listen.Get().value_or("")).port);
}

void SetWebuiListenPort(uint32_t port) {
  NetworkLockGuard lock;
  WriteListen(SplitListen(g_webui_settings.listen.Get().value_or("")).host, static_cast<int>(port));
}

bool HashWebuiPassword(const char* password) {
  if (!password) password = "";
  uint8_t random[kSaltRandomBytes];
  if (!FillCryptoRandomBytes(random, sizeof random)) return false;
  std::string salt = Base64Encode(random);
  Sha1 sha1;
  sha1.Update(salt.data(), salt.size());
  sha1.Update(password, strlen(password));
  ByteVector hashword = sha1.Final();
  if (hashword.size() != static_cast<size_t>(sha1.DigestSize())) return false;

  NetworkLockGuard lock;
  g_webui_settings.salt.Set(std::move(salt));
  g_webui_settings.hashword.Set(std::move(hashword));
  g_webui_settings.password.Set(std::string());
  return true;
}

int ValidateUsername(const char* text) {
  return text && *text ? 0 : 2;
}

int ValidateIpRestriction(const char* text) {
  if (!text || !*text) return 0;
  const char* start = text;
  while (true) {
    const char* comma = strchr(start, ',');
    size_t length = comma ? static_cast<size_t>(comma - start) : strlen(start);
    int result = ValidateRestrictionEntry(std::string(start, length));
    if (result != 0) return result;
    if (!comma) return 0;
    start = comma + 1;
  }
}

}  // namespace zuza
