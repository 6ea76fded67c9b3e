#pragma once
// LoginRequisites: what a peer presents to prove which version of a file it
// asks for or offers: the entry's info hash (0, 20 or 32 bytes) and its
// 64-byte signature. In a bencoded dictionary they are the byte strings "i"
// and "sig".
//
// Comparison: the info hashes must be equal; the signatures only count when
// both sides carry one, so an empty signature matches any.

#include "base/bytevector.h"

namespace zuza {

class BencodedDict;
class VavoFileEntry;

struct LoginRequisites {
  // A missing key leaves its vector empty.
  void Read(const BencodedDict& dict);
  // Sets "i" and "sig"; a key the dictionary holds already keeps its value.
  void Write(BencodedDict& dict) const;
  static LoginRequisites FromEntry(const VavoFileEntry& entry);

  friend bool operator==(const LoginRequisites& a, const LoginRequisites& b);
  // Equality with the requisites of the entry.
  bool Matches(const VavoFileEntry& entry) const;
  bool DiffersFrom(const VavoFileEntry& entry) const { return !Matches(entry); }

  ByteVector i;
  ByteVector sig;
};

}  // namespace zuza
