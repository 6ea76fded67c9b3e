#pragma once
// The debug category that crypto/x509.h and crypto/rsa_key.h log their
// failures under; tests open it to see those lines.

#include <cstdint>

namespace zuza {

inline constexpr uint32_t kX509Log = 0x1000;

}  // namespace zuza
