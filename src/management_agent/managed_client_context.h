#pragma once
// ManagedClientContext: what the management agent learned from its console
// server, partly kept across restarts in the "context" dictionary of the
// agent's part of vavo.dat: the server address, the pinned fingerprint of
// the server's certificate, the client token the console knows the agent
// by, the applied policy's id and the policy itself, and the remote address
// of the last established connection. The events server address, the tag
// variables and the remembered reports live for the process only.
//
// Threads: the core message thread (the client's).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"

namespace zuza {

class VavoSerializer;

// A new client token: 32 random bytes in Base32 without padding (52
// characters); empty when the system gives no random bytes.
std::string GenerateClientToken();

struct ManagedClientContext {
  // Reads the saved dictionary: a missing "policy_id" reads as 0, a
  // "last_server_addr" that is no compact address and an empty
  // "fingerprint" are ignored.
  void Load(const BencodedDict& saved);
  // Appends the saved keys in their fixed order ("fingerprint" only when
  // one is known).
  void Save(VavoSerializer& out) const;
  // A new server: the address is kept, everything learned from the old one
  // is forgotten.
  void Reset(std::string address);

  std::string server_address;
  // SHA-256 of the server certificate's DER form; null while none is known.
  std::shared_ptr<const ByteVector> server_fingerprint;
  std::string client_token;
  std::string events_server_address;
  int64_t policy_id = -1;
  BencodedDict policy;
  std::vector<std::pair<std::string, std::string>> tag_variables;
  BencodedDict last_status;
  BencodedDict last_resources;
  SockAddr last_server_address;
};

}  // namespace zuza
