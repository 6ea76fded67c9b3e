#include "config/password_hash_check.h"

#include <crypt.h>

#include <optional>
#include <string>

namespace zuza {

// Each method's form is the one libcrypt (libxcrypt 4.4) parses: where this
// reading is stricter or looser than crypt(3), a password check would refuse
// every password, as for any wrong hash.

namespace {

constexpr std::string_view kBase64 = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The 6-bit value of a base-64 character of crypt(3); 64 for any other byte.
uint32_t Base64Value(char c) {
  size_t at = kBase64.find(c);
  return at == std::string_view::npos ? 64 : static_cast<uint32_t>(at);
}

bool IsBase64(std::string_view text) {
  for (char c : text) {
    if (Base64Value(c) > 63) return false;
  }
  return true;
}

// Decimal digits at the front, taken off the text; none when there is none.
// Large values stop growing past every bound.
std::optional<uint64_t> TakeDecimal(std::string_view* text) {
  size_t length = 0;
  uint64_t value = 0;
  while (length < text->size() && (*text)[length] >= '0' && (*text)[length] <= '9') {
    if (value < (uint64_t{1} << 40)) value = value * 10 + static_cast<uint64_t>((*text)[length] - '0');
    ++length;
  }
  if (length == 0) return std::nullopt;
  text->remove_prefix(length);
  return value;
}

// The same without a leading zero, as the sha-crypt and SunMD5 rounds take.
std::optional<uint64_t> TakeStrictDecimal(std::string_view* text) {
  if (!text->empty() && (*text)[0] == '0') return std::nullopt;
  return TakeDecimal(text);
}

bool TakeChar(std::string_view* text, char c) {
  if (text->empty() || (*text)[0] != c) return false;
  text->remove_prefix(1);
  return true;
}

// The text up to the next "$" (or the end).
std::string_view UpToDollar(std::string_view text) {
  return text.substr(0, text.find('$'));
}

// "NN$" and 22 characters of salt.
bool CheckBcrypt(std::string_view rest) {
  if (rest.size() < 25 || rest[2] != '$') return false;
  std::string_view digits = rest.substr(0, 2);
  std::optional<uint64_t> cost = TakeDecimal(&digits);
  return cost && digits.empty() && *cost >= 4 && *cost <= kMaxBcryptCost && IsBase64(rest.substr(3, 22));
}

// An optional "rounds=N$" (1000 and above), then any salt.
bool CheckShaCrypt(std::string_view rest) {
  constexpr std::string_view kRounds = "rounds=";
  if (!rest.starts_with(kRounds)) return true;  // 5000 rounds
  rest.remove_prefix(kRounds.size());
  std::optional<uint64_t> rounds = TakeStrictDecimal(&rest);
  return rounds && TakeChar(&rest, '$') && *rounds >= 1000 && *rounds <= kMaxShaCryptRounds;
}

// "N$" (an optional "+") and a salt that is not empty.
bool CheckSha1Crypt(std::string_view rest) {
  TakeChar(&rest, '+');
  std::optional<uint64_t> rounds = TakeDecimal(&rest);
  if (!TakeChar(&rest, '$') || rounds.value_or(0) > kMaxSha1CryptRounds) return false;
  std::string_view salt = UpToDollar(rest);
  return !salt.empty() && IsBase64(salt);
}

// "$" or ",", an optional "rounds=N$" (1 and above), then the salt.
bool CheckSunMd5(std::string_view rest) {
  if (!TakeChar(&rest, '$') && !TakeChar(&rest, ',')) return false;
  constexpr std::string_view kRounds = "rounds=";
  if (rest.starts_with(kRounds)) {
    rest.remove_prefix(kRounds.size());
    std::optional<uint64_t> rounds = TakeStrictDecimal(&rest);
    if (!rounds || !TakeChar(&rest, '$') || *rounds == 0 || *rounds > kMaxSunMd5Rounds) return false;
  }
  return IsBase64(UpToDollar(rest));
}

// Four characters of count (24 bits, lowest first) and four of salt.
bool CheckBsdiCrypt(std::string_view rest) {
  if (rest.size() < 8 || !IsBase64(rest.substr(0, 8))) return false;
  uint32_t count = 0;
  for (size_t i = 0; i < 4; ++i) count |= Base64Value(rest[i]) << (6 * i);
  return count <= kMaxBsdiCryptCount;
}

// The parameters of the scrypt family: N = 2^n, block size r, parallelism p
// and yescrypt's time factor t.
bool ScryptWithinBounds(uint32_t n_log2, uint64_t r, uint64_t p, uint64_t t) {
  // libcrypt refuses N below 4 and above 2^32 - 1, and r * p of 2^30 or more.
  if (n_log2 < 2 || n_log2 > 31 || r < 1 || p < 1 || r * p >= (uint64_t{1} << 30)) return false;
  uint64_t work = uint64_t{128} << n_log2;
  for (uint64_t factor : {r, p, t + 1}) {
    if (work > kMaxScryptWork / factor) return false;
    work *= factor;
  }
  return true;
}

// yescrypt's variable-length numbers: the first character tells how many
// characters follow it. None when the characters are not there, or when the
// number does not fit 32 bits.
std::optional<uint64_t> TakeYescryptNumber(std::string_view* text, uint32_t min) {
  if (text->empty()) return std::nullopt;
  uint32_t c = Base64Value((*text)[0]);
  text->remove_prefix(1);
  if (c > 63) return std::nullopt;
  uint32_t start = 0;
  uint32_t end = 47;
  uint32_t chars = 1;
  uint32_t bits = 0;
  uint64_t value = min;
  while (c > end) {
    value += uint64_t{end + 1 - start} << bits;
    start = end + 1;
    end = start + (62 - end) / 2;
    ++chars;
    bits += 6;
  }
  value += uint64_t{c - start} << bits;
  while (--chars > 0) {
    if (text->empty()) return std::nullopt;
    c = Base64Value((*text)[0]);
    text->remove_prefix(1);
    if (c > 63) return std::nullopt;
    value += uint64_t{c} << bits;
    bits += 6;
  }
  if (value > UINT32_MAX) return std::nullopt;
  return value;
}

// A yescrypt salt decodes to at most 64 bytes, in groups of up to four
// characters whose unused high bits are zero.
bool IsYescryptSalt(std::string_view salt) {
  size_t bytes = 0;
  while (!salt.empty()) {
    uint32_t value = 0;
    uint32_t bits = 0;
    while (!salt.empty() && bits < 24) {
      uint32_t c = Base64Value(salt[0]);
      if (c > 63) return false;
      salt.remove_prefix(1);
      value |= c << bits;
      bits += 6;
    }
    if (bits < 12) return false;
    uint32_t group = bits / 8;
    if ((value >> (8 * group)) != 0) return false;
    bytes += group;
    if (bytes > 64) return false;
  }
  return true;
}

// The flavours libcrypt takes: classic scrypt, WORM and its one read-write
// flavour ("j").
constexpr uint64_t kYescryptClassic = 0;
constexpr uint64_t kYescryptWorm = 1;
constexpr uint64_t kYescryptReadWrite = 47;

// Flavour, log2 N and r, optional parameters, "$", then the salt up to the
// last "$".
bool CheckYescrypt(std::string_view rest) {
  std::optional<uint64_t> flavor = TakeYescryptNumber(&rest, 0);
  if (!flavor || (*flavor != kYescryptClassic && *flavor != kYescryptWorm && *flavor != kYescryptReadWrite))
    return false;
  std::optional<uint64_t> n_log2 = TakeYescryptNumber(&rest, 1);
  std::optional<uint64_t> r = TakeYescryptNumber(&rest, 1);
  if (!n_log2 || !r || *n_log2 > 63) return false;
  uint64_t p = 1;
  uint64_t t = 0;
  if (!rest.starts_with('$')) {
    std::optional<uint64_t> have = TakeYescryptNumber(&rest, 1);
    if (!have) return false;
    if (*have & 1) {
      std::optional<uint64_t> given = TakeYescryptNumber(&rest, 2);
      if (!given) return false;
      p = *given;
    }
    if (*have & 2) {
      std::optional<uint64_t> given = TakeYescryptNumber(&rest, 1);
      if (!given) return false;
      t = *given;
    }
    // Hash upgrades (4) and a ROM (8) are not offered by libcrypt.
    if (*have & (4 | 8)) return false;
  }
  if (!TakeChar(&rest, '$')) return false;
  if (*flavor == kYescryptClassic && t != 0) return false;
  if (*flavor == kYescryptReadWrite && (uint64_t{1} << *n_log2) / p <= 1) return false;
  size_t last = rest.rfind('$');
  return IsYescryptSalt(rest.substr(0, last)) && ScryptWithinBounds(static_cast<uint32_t>(*n_log2), *r, p, t);
}

// One character of log2 N, five each of r and p (30 bits, lowest first),
// then the salt, in which "$" may stand.
bool CheckScrypt(std::string_view rest) {
  if (rest.size() < 11 || !IsBase64(rest.substr(0, 11))) return false;
  uint32_t n_log2 = Base64Value(rest[0]);
  uint64_t r = 0;
  uint64_t p = 0;
  for (size_t i = 0; i < 5; ++i) {
    r |= uint64_t{Base64Value(rest[1 + i])} << (6 * i);
    p |= uint64_t{Base64Value(rest[6 + i])} << (6 * i);
  }
  for (char c : rest.substr(11)) {
    if (c != '$' && Base64Value(c) > 63) return false;
  }
  return ScryptWithinBounds(n_log2, r, p, 0);
}

bool FixedCost(std::string_view /*rest*/) {
  return true;
}

struct Method {
  std::string_view prefix;
  bool (*check)(std::string_view rest);
};

constexpr Method kMethods[] = {
    {"$2a$", CheckBcrypt},  {"$2b$", CheckBcrypt},   {"$2x$", CheckBcrypt},      {"$2y$", CheckBcrypt},
    {"$5$", CheckShaCrypt}, {"$6$", CheckShaCrypt},  {"$sha1$", CheckSha1Crypt}, {"$md5", CheckSunMd5},
    {"$y$", CheckYescrypt}, {"$gy$", CheckYescrypt}, {"$7$", CheckScrypt},       {"_", CheckBsdiCrypt},
    {"$1$", FixedCost},     {"$3$", FixedCost},
};

}  // namespace

bool IsAcceptablePasswordHash(std::string_view hash) {
  if (hash.empty() || hash.find('\0') != std::string_view::npos) return false;
  // The method's prefix and the characters every method refuses.
  int verdict = crypt_checksalt(std::string(hash).c_str());
  if (verdict != CRYPT_SALT_OK && verdict != CRYPT_SALT_METHOD_LEGACY) return false;
  for (const Method& method : kMethods) {
    if (hash.starts_with(method.prefix)) return method.check(hash.substr(method.prefix.size()));
  }
  // Another "$" method has a cost this reading does not know.
  if (hash[0] == '$') return false;
  // DES and bigcrypt: two salt characters, which crypt_checksalt has checked.
  return true;
}

}  // namespace zuza
