#pragma once
// What this process's TLS library can offer in a TLS 1.2 handshake. Systems
// differ: a strict crypto policy removes whole families of suites (every
// finite-field DHE one, for instance), so the tunnels ask before they offer.
// Any thread may call it.

#include <string_view>

namespace zuza {

// Whether the library takes `name` (a suite name, or any cipher string it
// reads) as a TLS 1.2 cipher list. Each name is asked once per process and
// the answer kept; a name the library lacks is logged the first time.
bool TlsLibraryHasCipher(std::string_view name);

}  // namespace zuza
