// Address texts come from configuration files, the API and peers: any text
// must be refused with the unspecified address, or parse to an address that
// prints and parses back to itself.
#include <cstdlib>
#include <string>

#include "base/sockaddr.h"
#include "base/strfmt.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  SockAddr address = SockAddr::Parse(text.c_str(), &ok);
  if (!ok) {
    SockAddr any;
    any.InitAny(kPreferIPv6);
    if (!address.Equals(any)) abort();
    return 0;
  }
  std::string printed = FormatString("%A", &address);
  bool again = false;
  SockAddr reparsed = SockAddr::Parse(printed.c_str(), &again);
  if (!again || !reparsed.Equals(address) || reparsed.scope_id != 0) abort();
  return 0;
}
