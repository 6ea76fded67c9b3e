#include "port_mapping/upnp_messages.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/address_text.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

constexpr size_t kFieldWidth = 127;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// A decimal number as strtol reads it, clamped to 32 bits.
int32_t DecimalNumber(std::string_view text) {
  const std::string copy(text);
  const long value = strtol(copy.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// Walks markup as tags and the text runs between them. A tag's name ends at
// the first blank or ">"; an end tag's name follows "</". A tag never closed
// ends the walk.
template <typename OnStart, typename OnEnd, typename OnText>
void WalkMarkup(std::string_view body, OnStart on_start, OnEnd on_end, OnText on_text) {
  size_t at = 0;
  while (at < body.size()) {
    const size_t open = body.find('<', at);
    if (open == std::string_view::npos) {
      on_text(body.substr(at));
      return;
    }
    if (open > at) on_text(body.substr(at, open - at));
    const size_t close = body.find('>', open);
    if (close == std::string_view::npos) return;
    std::string_view tag = body.substr(open + 1, close - open - 1);
    const bool end = !tag.empty() && tag.front() == '/';
    if (end) tag.remove_prefix(1);
    const size_t blank = tag.find_first_of(" \t\r\n");
    if (blank != std::string_view::npos) tag = tag.substr(0, blank);
    if (end) {
      on_end(tag);
    } else {
      on_start(tag);
    }
    at = close + 1;
  }
}

void Shorten(std::string* text) {
  if (text->size() > kFieldWidth) text->resize(kFieldWidth);
}

}  // namespace

std::optional<uint32_t> ParseDottedIPv4(std::string_view text) {
  const std::string copy(text.substr(0, text.find('\0')));
  bool ok = false;
  const uint32_t address = ParseIPv4(copy.c_str(), &ok);
  if (!ok || copy.size() != text.size()) return std::nullopt;
  return address;
}

UpnpHeaderLine ReadUpnpHeaderLine(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !EqualsNoCase(line.substr(0, colon), "Content-Length")) return {};
  std::string_view value = line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  UpnpHeaderLine header;
  header.content_length_line = true;
  if (value.empty()) return header;
  size_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return header;
    length = std::min<size_t>(length * 10 + static_cast<size_t>(c - '0'), kMaxUpnpContentLength);
  }
  header.content_length = length;
  return header;
}

std::string ResolveUpnpControlUrl(const UpnpHttpUrl& description, std::string_view control_url) {
  if (StartsWithNoCase(control_url, "http:")) return std::string(control_url);
  if (!control_url.empty() && control_url.front() == '/') control_url.remove_prefix(1);
  return FormatString("http://%s:%d/%s", description.host.c_str(), int{description.port},
                      std::string(control_url).c_str());
}

SsdpMessage ParseSsdpMessage(std::string_view datagram) {
  SsdpMessage message;
  // The text ends at a NUL, as a C string would.
  datagram = datagram.substr(0, datagram.find('\0'));
  if (datagram.size() >= 2 && (datagram[0] == 'M' || datagram[0] == 'm') && datagram[1] == '-') {
    message.search = true;
    return message;
  }
  while (!datagram.empty()) {
    const size_t end = datagram.find('\n');
    std::string_view line = datagram.substr(0, end);
    datagram = end == std::string_view::npos ? std::string_view() : datagram.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!StartsWithNoCase(line, "location:")) continue;
    line.remove_prefix(9);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    message.location = std::string(line);
    break;
  }
  return message;
}

std::optional<UpnpHttpUrl> ParseUpnpHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!StartsWithNoCase(url, kScheme)) return std::nullopt;
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<uint8_t>(c) <= 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  const size_t colon = rest.find(':');
  UpnpHttpUrl parsed;
  std::string_view authority = rest.substr(0, slash);
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    authority = rest.substr(0, colon);
    const std::string_view digits = rest.substr(colon + 1, slash == std::string_view::npos ? slash : slash - colon - 1);
    const int32_t port = DecimalNumber(digits);
    if (port < 1 || port > 65535) return std::nullopt;
    parsed.port = static_cast<uint16_t>(port);
  }
  if (authority.empty() || authority.size() > kFieldWidth) return std::nullopt;
  parsed.host = std::string(authority);
  parsed.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  return parsed;
}

UpnpDescription ScanUpnpDescription(std::string_view body, std::string_view service_type) {
  enum class Field { kNone, kServiceType, kControlUrl, kFriendlyName };
  UpnpDescription description;
  std::string service;
  std::string control_url;
  Field selected = Field::kNone;
  WalkMarkup(
      body,
      [&](std::string_view tag) {
        selected = Field::kNone;
        if (EqualsNoCase(tag, "friendlyname")) {
          selected = Field::kFriendlyName;
        } else if (description.found) {
          return;
        } else if (EqualsNoCase(tag, "servicetype")) {
          selected = Field::kServiceType;
        } else if (EqualsNoCase(tag, "controlurl")) {
          selected = Field::kControlUrl;
        } else if (EqualsNoCase(tag, "service")) {
          service.clear();
          control_url.clear();
        }
      },
      [&](std::string_view tag) {
        selected = Field::kNone;
        if (!description.found && EqualsNoCase(tag, "service") && EqualsNoCase(service, service_type)) {
          description.found = true;
          description.control_url = control_url;
        }
      },
      [&](std::string_view text) {
        std::string* field = nullptr;
        if (selected == Field::kServiceType) field = &service;
        if (selected == Field::kControlUrl) field = &control_url;
        if (selected == Field::kFriendlyName) field = &description.friendly_name;
        selected = Field::kNone;
        if (!field) return;
        *field = std::string(text.substr(0, kFieldWidth));
        Shorten(field);
      });
  return description;
}

UpnpSoapAnswer ParseUpnpSoapAnswer(std::string_view body) {
  enum class Element { kNone, kExternalPort, kProtocol, kInternalPort, kClient, kExternalAddress, kErrorCode };
  UpnpSoapAnswer answer;
  Element selected = Element::kNone;
  WalkMarkup(
      body,
      [&](std::string_view tag) {
        static constexpr std::pair<std::string_view, Element> kNames[] = {
            {"NewExternalPort", Element::kExternalPort},
            {"NewProtocol", Element::kProtocol},
            {"NewInternalPort", Element::kInternalPort},
            {"NewInternalClient", Element::kClient},
            {"NewExternalIPAddress", Element::kExternalAddress},
            {"errorcode", Element::kErrorCode}};
        selected = Element::kNone;
        for (const auto& [name, element] : kNames) {
          if (EqualsNoCase(tag, name)) selected = element;
        }
      },
      [&](std::string_view tag) {
        selected = Element::kNone;
        if (EndsWithNoCase(tag, ":body") && answer.error_code == -1) answer.error_code = 0;
      },
      [&](std::string_view text) {
        switch (selected) {
          case Element::kExternalPort:
            answer.external_port = static_cast<uint16_t>(DecimalNumber(text));
            break;
          case Element::kInternalPort:
            answer.internal_port = static_cast<uint16_t>(DecimalNumber(text));
            break;
          case Element::kProtocol:
            answer.tcp = EqualsNoCase(text, "tcp");
            break;
          case Element::kClient:
            if (text.size() < 30) answer.client = ParseDottedIPv4(text).value_or(0xFFFFFFFF);
            break;
          case Element::kExternalAddress:
            if (text.size() < 30) answer.external_address = std::string(text);
            break;
          case Element::kErrorCode:
            answer.error_code = DecimalNumber(text);
            break;
          case Element::kNone:
            break;
        }
      });
  return answer;
}

UpnpPortChoice ChooseExternalPort(const std::vector<UpnpMapping>& existing, bool tcp, uint32_t client,
                                  uint16_t internal_port, uint16_t external_port) {
  for (int round = 0; round < 256; ++round) {
    bool moved = false;
    for (const UpnpMapping& mapping : existing) {
      if (mapping.tcp != tcp) continue;
      if (mapping.client == client && mapping.internal_port == internal_port) {
        return {mapping.external_port, true};
      }
      if (mapping.external_port == external_port) {
        external_port = external_port == 65535 ? 1025 : static_cast<uint16_t>(external_port + 1);
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return {external_port, false};
}

}  // namespace zuza
