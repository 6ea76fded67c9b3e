#pragma once
// CipherList: the cipher names of a folder's "tunnel_ciphers" setting, cut
// at every ';' (empty pieces dropped, the others kept as written). The name
// "VAVO-SRP" stands for the program's own SRP handshake and is never handed
// to the TLS library. A value; one thread at a time.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "files/token_vector.h"

namespace zuza {

class CipherList : public TokenVector {
 public:
  // Whether the TLS library can offer a cipher name.
  using LibraryHas = std::function<bool(std::string_view name)>;

  static constexpr char kSrpName[] = "VAVO-SRP";
  // The pre-shared-key suites offered after the listed ones, so that two
  // devices meet whatever suites either one's TLS library leaves out (some
  // systems' crypto policies remove every finite-field DHE suite, which the
  // default setting names alone).
  static constexpr std::array<std::string_view, 3> kFallbackSuites = {
      "ECDHE-PSK-CHACHA20-POLY1305", "PSK-AES256-GCM-SHA384", "PSK-AES128-GCM-SHA256"};

  explicit CipherList(std::string_view text) : TokenVector(text, ';') {}

  // Whether one name is exactly "VAVO-SRP" (case-sensitive).
  bool HasSrp() const;
  // For the TLS library, joined with ':': the names other than "VAVO-SRP"
  // that it has, in order, then the fall-back suites it has that the list
  // does not name already. Empty when it has none of them.
  std::string ToOpenSslList(const LibraryHas& library_has) const;
};

}  // namespace zuza
