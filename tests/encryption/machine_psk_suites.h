#pragma once
// The pre-shared-key suites this machine's TLS library offers, asked of the
// openssl command, which shares no code with the handlers: systems differ
// (a strict crypto policy removes every finite-field DHE suite), so the tests
// expect what the machine can do, never what one machine did.

#include <string>
#include <vector>

#include "support/run_program.h"

namespace zuza {

// Whether the library takes the name as a TLS 1.2 cipher list.
inline bool MachineOffersTls12Suite(const std::string& name) {
  return RunProgram("/usr/bin/openssl", {"ciphers", "-tls1_2", name}, "/").status == 0;
}

// The suites a pre-shared-key handler offers for the names its setting lists
// (VAVO-SRP left out): those the machine has, then the fall-backs it has
// that the list does not name.
inline std::vector<std::string> MachinePskOffer(const std::vector<std::string>& listed) {
  std::vector<std::string> offer;
  std::vector<std::string> candidates = listed;
  for (const char* fallback : {"ECDHE-PSK-CHACHA20-POLY1305", "PSK-AES256-GCM-SHA384", "PSK-AES128-GCM-SHA256"}) {
    candidates.emplace_back(fallback);
  }
  for (const std::string& name : candidates) {
    bool seen = false;
    for (const std::string& kept : offer) seen = seen || kept == name;
    if (!seen && MachineOffersTls12Suite(name)) offer.push_back(name);
  }
  return offer;
}

inline std::string JoinedSuites(const std::vector<std::string>& suites) {
  std::string text;
  for (const std::string& suite : suites) text += (text.empty() ? "" : ":") + suite;
  return text;
}

}  // namespace zuza
