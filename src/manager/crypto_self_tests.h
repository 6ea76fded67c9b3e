#pragma once

namespace zuza {

// The start-up self-tests of the digests and the cipher: SHA-1, SHA-256 and
// AES-128 (ECB) of a fixed 32-byte pattern, logged as "test sha1: ...",
// "test sha2: ..." and "test aes: ..." (category 0x8000). Nothing compares
// the results; the lines let a report show that the crypto library works.
void RunCryptoSelfTests();

}  // namespace zuza
