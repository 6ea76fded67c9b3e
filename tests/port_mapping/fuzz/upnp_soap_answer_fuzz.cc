// A SOAP answer from any host of the LAN: the values come out of the body's
// elements, and an answer without an element ending in ":body" and without
// an errorCode element is an error of -1.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "port_mapping/upnp_messages.h"

using namespace zuza;

namespace {

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (strncasecmp(text.data() + at, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const UpnpSoapAnswer answer = ParseUpnpSoapAnswer(body);
  if (answer.error_code != -1 && !ContainsNoCase(body, ":body") && !ContainsNoCase(body, "<errorcode")) abort();
  if (answer.external_address && answer.external_address->size() >= 30) abort();
  if (answer.tcp && !ContainsNoCase(body, "tcp")) abort();
  if (answer.client != 0 && !ContainsNoCase(body, "<NewInternalClient")) abort();
  return 0;
}
