#pragma once
// The SRP exchange recomputed by tests/crypto/srp_reference.py (plain Python
// integers and hashlib): the independent answer the SRP code and the
// connection handshake built on it are held against.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

struct SrpReferenceInput {
  ByteVector user;      // I
  ByteVector password;  // P
  ByteVector salt;      // s
  ByteVector client_secret;  // a
  ByteVector server_secret;  // b
  // Optional: the connecting and the accepting side's nonces, for the first
  // counter block of each direction ("c2s", "s2c").
  ByteVector client_nonce;
  ByteVector server_nonce;
};

using SrpReferenceValues = std::map<std::string, ByteVector>;

// The script's values by name (k x v A B u S K M1 M2, c2s s2c with the
// nonces), over the modulus in tests/fixtures/srp/modulus.hex. Empty when the
// script could not run or disagreed with itself; the reason is then in error.
SrpReferenceValues RunSrpReference(const SrpReferenceInput& input, std::string* error);
// The same for several exchanges in one run of the script, in order; empty
// when any of them failed.
std::vector<SrpReferenceValues> RunSrpReferences(const std::vector<SrpReferenceInput>& inputs, std::string* error);

}  // namespace zuza
