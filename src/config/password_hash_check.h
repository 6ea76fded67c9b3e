#pragma once
// The check of vavo.conf's webui.password_hash: a crypt(3) setting or hash
// that libcrypt accepts, whose cost keeps one password check well under a
// second. The file chooses the cost, so the check reads the setting's form
// and never hashes. Pure functions; any thread may call them.

#include <cstdint>
#include <string_view>

namespace zuza {

// The bounds, each keeping one check within about half a second of a current
// x86-64 core, and the methods' default costs within them.
// bcrypt ($2a$, $2b$, $2x$, $2y$): log2 of the key expansions.
inline constexpr uint32_t kMaxBcryptCost = 12;
// sha256crypt and sha512crypt ($5$, $6$; 5000 without "rounds=").
inline constexpr uint32_t kMaxShaCryptRounds = 1'000'000;
// sha1crypt ($sha1$).
inline constexpr uint32_t kMaxSha1CryptRounds = 300'000;
// SunMD5 ("$md5,rounds="): the rounds added to its basic 4096.
inline constexpr uint32_t kMaxSunMd5Rounds = 150'000;
// BSDi extended DES ("_"): the DES iterations.
inline constexpr uint32_t kMaxBsdiCryptCount = 1'000'000;
// yescrypt, gost-yescrypt and scrypt ($y$, $gy$, $7$): the bytes of block
// mixing, 128 * N * r * p * (t + 1); also bounds their memory, 128 * N * r.
inline constexpr uint64_t kMaxScryptWork = uint64_t{32} << 20;

// True when the text is a setting or hash of a method libcrypt offers, in the
// form that method takes, with a cost within the bounds above.
bool IsAcceptablePasswordHash(std::string_view hash);

}  // namespace zuza
