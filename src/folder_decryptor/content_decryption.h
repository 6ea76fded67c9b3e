#pragma once
// How the content of a file of an encrypted folder is deciphered: its piece
// size, the plain piece digests sealed in its metadata record, and the
// ciphertext read in fixed chunks, each piece under its own counter-stream
// nonce (crypto/aes.h, PieceCounterNonce). The sizes and digests come from
// storage the reader does not trust: nothing here allocates by them, and a
// digest list that does not cover the pieces read refuses the file.
//
// Pure functions over the caller's callbacks; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/bytevector.h"

namespace zuza {

class VavoSecret;

// The ciphertext is read in chunks of this size (the default largest piece
// size); a larger piece is deciphered in slices of its counter stream.
inline constexpr size_t kDecryptChunkSize = size_t{2} << 20;

// The smallest power of two of at least 1024 and at least
// ceil(size / total_pieces); nothing for no pieces, a negative size, or a
// piece size beyond 2^62.
std::optional<uint64_t> ContentPieceSize(int64_t size, uint32_t total_pieces);

// The plain piece digests of a metadata record: "epieces" of its "info"
// dictionary, a 16-byte IV and the CBC ciphertext of the padded list,
// deciphered with the secret's content key. Empty when the record is no
// bencoded dictionary with them, "epieces" is 16 bytes or fewer or its
// ciphertext is no whole blocks, or the padding is wrong (a wrong key).
ByteVector PieceDigestsFromMeta(std::span<const uint8_t> record, const VavoSecret& secret);

enum class ContentResult {
  kDone,
  kReadFailed,
  kWriteFailed,
  // A piece was read that the digest list has no digest for.
  kMissingDigest,
  kCipherFailed,
};

// Fills the buffer with the next ciphertext bytes: fewer than its size only at
// the end of the stream, 0 at the end; nothing on a read failure.
using ContentReader = std::function<std::optional<size_t>(std::span<uint8_t>)>;
// Takes the next plain bytes; false stops with kWriteFailed.
using ContentWriter = std::function<bool(std::span<const uint8_t>)>;

// Deciphers the whole stream from read into write: one 2 MiB buffer, one
// nonce per piece (digest i of the list, digests of the secret's piece
// digest's size), the plain bytes handed on piece by piece (a larger piece
// slice by slice). What was written before a failure stays written.
ContentResult DecryptContent(const ContentReader& read, const ContentWriter& write, const VavoSecret& secret,
                             std::span<const uint8_t> digests, uint64_t piece_size);

// Whether the digest list covers every piece of a stream of the given length.
bool DigestsCoverContent(std::span<const uint8_t> digests, const VavoSecret& secret, uint64_t length,
                         uint64_t piece_size);

}  // namespace zuza
