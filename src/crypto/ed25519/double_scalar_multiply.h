#pragma once
// k * A + s * B for public scalars, a public point A and the base point B, as
// signature verification needs it. Variable time (sliding windows): never
// for secret values. Any thread.

#include "crypto/ed25519/point.h"
#include "crypto/ed25519/scalar.h"

namespace zuza {

Ed25519PartialPoint Ed25519DoubleScalarMultiply(const Ed25519Scalar& k, const Ed25519Point& a,
                                                const Ed25519Scalar& s);

}  // namespace zuza
