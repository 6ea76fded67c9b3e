#pragma once
// s * B for a secret scalar s and the base point B, in constant time: no
// branch and no memory address depends on s. Any thread.

#include "crypto/ed25519/point.h"
#include "crypto/ed25519/scalar.h"

namespace zuza {

Ed25519Point Ed25519ScalarMultiplyBase(const Ed25519Scalar& s);

}  // namespace zuza
