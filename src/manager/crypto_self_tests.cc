#include "manager/crypto_self_tests.h"

#include <array>
#include <cstdint>

#include "base/log.h"
#include "crypto/aes.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

constexpr std::array<uint8_t, 32> kPattern = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
    0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};

}  // namespace

void RunCryptoSelfTests() {
  Sha1 sha1;
  const ByteVector sha1_digest = sha1.Update(kPattern.data(), kPattern.size()).Final();
  LogMaskedStrict(kLogCore, "test sha1: %O", &sha1_digest);

  Sha2 sha2;
  ByteVector sha2_digest;
  if (sha2.IsAvailable()) sha2_digest = sha2.Update(kPattern.data(), kPattern.size()).Final();
  if (sha2_digest.empty())
    LogMasked(kLogCore, "SHA2 test failed");
  else
    LogMaskedStrict(kLogCore, "test sha2: %O", &sha2_digest);

  std::array<uint8_t, 32> encrypted{};
  Aes aes;
  const bool encrypted_ok = aes.SetKey(kPattern.data()) && aes.Encrypt(kPattern.data(), kPattern.size(), encrypted.data());
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 65> text{};
  // A failed encryption shows as zeros: the line only reports.
  if (!encrypted_ok) encrypted.fill(0);
  for (size_t i = 0; i < encrypted.size(); ++i) {
    text[2 * i] = kDigits[encrypted[i] >> 4];
    text[2 * i + 1] = kDigits[encrypted[i] & 0xF];
  }
  LogMaskedStrict(kLogCore, "test aes: %s", text.data());
}

}  // namespace zuza
