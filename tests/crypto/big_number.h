#pragma once
// OpenSSL's BIGNUM as the independent reference for the field and scalar
// arithmetic: values in and out as little-endian bytes or as limbs.

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>

namespace zuza {

class BigNumber {
 public:
  BigNumber() : bn_(BN_new(), BN_free) {}
  explicit BigNumber(uint64_t value) : BigNumber() { BN_set_word(get(), value); }

  static BigNumber FromLittleEndian(std::span<const uint8_t> bytes) {
    BigNumber n;
    BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), n.get());
    return n;
  }
  // The sum of limbs[i] * 2^(bits * i).
  static BigNumber FromLimbs(std::span<const uint64_t> limbs, int bits) {
    BigNumber n;
    for (size_t i = limbs.size(); i-- > 0;) {
      BN_lshift(n.get(), n.get(), bits);
      BN_add(n.get(), n.get(), BigNumber(limbs[i]).get());
    }
    return n;
  }
  static BigNumber PowerOfTwo(int exponent) {
    BigNumber n;
    BN_set_bit(n.get(), exponent);
    return n;
  }

  // The value must lie in [0, 2^(8 * size)).
  template <size_t size>
  std::array<uint8_t, size> ToLittleEndian() const {
    std::array<uint8_t, size> bytes{};
    BN_bn2lebinpad(get(), bytes.data(), static_cast<int>(size));
    return bytes;
  }

  BigNumber operator+(const BigNumber& b) const {
    BigNumber r;
    BN_add(r.get(), get(), b.get());
    return r;
  }
  BigNumber operator-(const BigNumber& b) const {
    BigNumber r;
    BN_sub(r.get(), get(), b.get());
    return r;
  }
  BigNumber operator*(const BigNumber& b) const {
    BigNumber r;
    BN_mul(r.get(), get(), b.get(), Context().get());
    return r;
  }
  // Always in [0, m).
  BigNumber operator%(const BigNumber& m) const {
    BigNumber r;
    BN_nnmod(r.get(), get(), m.get(), Context().get());
    return r;
  }
  BigNumber ModExp(const BigNumber& exponent, const BigNumber& m) const {
    BigNumber r;
    BN_mod_exp(r.get(), get(), exponent.get(), m.get(), Context().get());
    return r;
  }
  bool operator==(const BigNumber& other) const { return BN_cmp(get(), other.get()) == 0; }

  BIGNUM* get() const { return bn_.get(); }

  friend void PrintTo(const BigNumber& n, std::ostream* os) {
    char* hex = BN_bn2hex(n.get());
    *os << hex;
    OPENSSL_free(hex);
  }

 private:
  static std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> Context() { return {BN_CTX_new(), BN_CTX_free}; }

  std::shared_ptr<BIGNUM> bn_;
};

// p = 2^255 - 19 and L = 2^252 + 27742317777372353535851937790883648493.
inline BigNumber FieldPrime() {
  return BigNumber::PowerOfTwo(255) - BigNumber(19);
}
inline BigNumber GroupOrder() {
  BIGNUM* low = nullptr;
  BN_dec2bn(&low, "27742317777372353535851937790883648493");
  BigNumber n = BigNumber::PowerOfTwo(252);
  BN_add(n.get(), n.get(), low);
  BN_free(low);
  return n;
}

}  // namespace zuza
