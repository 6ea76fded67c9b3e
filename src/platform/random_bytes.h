#pragma once
// The operating system's random bytes. Thread-safe.
//
// Tokens, secrets, salts and identifiers that grant access take their bytes
// from FillCryptoRandomBytes, which fills the whole buffer or fails.
// ReadRandomBytes is the older single read that may come back short.

#include <cstddef>

namespace zuza {

// Fills all of buffer from the kernel's cryptographic source (getrandom);
// false when it cannot, and then the buffer must not be used.
[[nodiscard]] bool FillCryptoRandomBytes(void* buffer, size_t size);

// One read of up to size bytes from "/dev/urandom", or from "/dev/random"
// without blocking when urandom cannot be opened. Returns the bytes read; 0
// on failure. Fewer bytes than asked may come back.
size_t ReadRandomBytes(void* buffer, size_t size);

}  // namespace zuza
