#pragma once
// Path components of an encrypted folder's entries, enciphered one by one so
// that a peer holding only the encrypted data never learns a name. The
// components of one path form one chain: the caller passes the same IV vector
// to every call, root first, starting with an empty vector for each path.
// The first component carries an 8-byte synthetic nonce (so equal paths give
// equal texts on every device that holds the key); each later one is
// enciphered under the last cipher block of the one before it.
//
// The key is the secret's content key; a secret without one enciphers nothing.
// An empty text is the one failure result (no name is empty, and no valid
// encrypted text deciphers to an empty name); nothing is logged, the callers
// refuse the path. Pure functions over the caller's IV: any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "codec/benc_dict.h"

namespace zuza {

class VavoSecret;

// The nonce that starts a chain, and the encrypted part of a peer dictionary.
constexpr size_t kEntryNonceSize = 8;
// The IV such a start uses: the nonce, then eight zero bytes.
ByteVector EntryIvFromNonce(const uint8_t* nonce);

// Base32 of the nonce (first of a chain only) and the CBC ciphertext of the
// PKCS#7-padded component; empty without a content key.
std::string EncryptPathComponent(std::string_view component, const VavoSecret& secret, ByteVector& iv);
// The component; empty for text that is not Base32, a chain start of 8 bytes
// or fewer, a cipher or padding failure, and a name holding a zero byte.
std::string DecryptPathComponent(std::string_view text, const VavoSecret& secret, ByteVector& iv);

// The hidden dictionary of an entry's encrypted part ("epart": the 8-byte
// nonce, then the CBC ciphertext of its padded bencoding). Nothing for a part
// of 8 bytes or fewer, ciphertext that is not whole blocks, a wrong key (bad
// padding), an empty plaintext and a value that is no dictionary; callers
// log the refusal.
std::optional<BencodedDict> DecryptEntryPartDict(std::span<const uint8_t> part, const VavoSecret& secret);

}  // namespace zuza
