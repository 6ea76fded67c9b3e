#pragma once
// The folder secrets of tests/fixtures/secrets/derivations.tsv with every
// value derived from them, computed by make_derivations.py beside it without
// the daemon's code.

#include <string>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

struct SecretDerivation {
  std::string name;  // the prefix letter, or "v1", "v1_invite", "v1_base64" and "RONLY"
  std::string text;
  std::string type;            // SecretTypeName's word
  std::string readOnlyText;    // empty where the secret may print none
  std::string encryptionText;  // empty but for version 3
  ByteVector shareKey;
  ByteVector shareId;
  ByteVector publicKey;   // read-write secrets of versions 2 to 4
  ByteVector contentKey;  // version-3 read-write and read-only secrets
  ByteVector signature;   // of kSignedMessage, by read-write secrets of versions 2 to 4
};

inline constexpr char kSignedMessage[] = "folder entry";

const std::vector<SecretDerivation>& SecretDerivations();
// The row of that name; a missing row fails the test that asks and gives an
// empty row.
const SecretDerivation& FindDerivation(const std::string& name);

}  // namespace zuza
