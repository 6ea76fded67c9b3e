#pragma once
// CipherList: the cipher names of a folder's "tunnel_ciphers" setting, cut
// at every ';' (empty pieces dropped, the others kept as written). The name
// "VAVO-SRP" stands for the program's own SRP handshake and is never handed
// to the TLS library. A value; one thread at a time.

#include <string>
#include <string_view>

#include "files/token_vector.h"

namespace zuza {

class CipherList : public TokenVector {
 public:
  static constexpr char kSrpName[] = "VAVO-SRP";
  // What the pre-shared-key handshake offers when the list names no TLS suite.
  static constexpr char kFallbackList[] = "PSK-AES128-GCM-SHA256";

  explicit CipherList(std::string_view text) : TokenVector(text, ';') {}

  // Whether one name is exactly "VAVO-SRP" (case-sensitive).
  bool HasSrp() const;
  // The names other than "VAVO-SRP", in order, joined with ':'; the fallback
  // list when none remains.
  std::string ToOpenSslList() const;
};

}  // namespace zuza
