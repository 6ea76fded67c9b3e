#include "folder_decryptor/content_decryption.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

constexpr uint64_t kMinPieceSize = 1024;
constexpr uint64_t kMaxPieceSize = uint64_t{1} << 62;
constexpr size_t kIvSize = 16;
constexpr size_t kContentKeySize = 16;

size_t PieceDigestSize(const VavoSecret& secret) {
  return static_cast<size_t>(secret.NewPieceHasher()->DigestSize());
}

// The number of whole digests in the list.
uint64_t DigestCount(std::span<const uint8_t> digests, size_t digest_size) {
  return digest_size == 0 ? 0 : digests.size() / digest_size;
}

}  // namespace

std::optional<uint64_t> ContentPieceSize(int64_t size, uint32_t total_pieces) {
  if (total_pieces == 0 || size < 0) return std::nullopt;
  const uint64_t bytes = static_cast<uint64_t>(size);
  const uint64_t share = bytes / total_pieces + (bytes % total_pieces != 0 ? 1 : 0);
  if (share > kMaxPieceSize) return std::nullopt;
  return std::bit_ceil(std::max(kMinPieceSize, share));
}

ByteVector PieceDigestsFromMeta(std::span<const uint8_t> record, const VavoSecret& secret) {
  BencEntity value;
  if (record.empty() || !ParseBencoded(record.data(), &value, record.data() + record.size()) || !value.IsDict()) {
    return {};
  }
  const BencodedDict* info = value.AsDict()->GetDictConst("info");
  const BencEntity* sealed = info ? info->Find("epieces") : nullptr;
  size_t length = 0;
  const char* bytes = sealed ? sealed->GetStringPtr(&length) : nullptr;
  if (!bytes || length <= kIvSize) return {};
  const ByteVector key = secret.GetContentKey();
  if (key.size() != kContentKeySize) return {};
  const auto* start = reinterpret_cast<const uint8_t*>(bytes);
  ByteVector iv(start, kIvSize);
  ByteVector data(start + kIvSize, length - kIvSize);
  // The cipher refuses ciphertext that is not whole blocks.
  if (!AesCbcDecrypt(data, key.data(), iv) || !RemovePkcs7Padding(data)) return {};
  return data;
}

bool DigestsCoverContent(std::span<const uint8_t> digests, const VavoSecret& secret, uint64_t length,
                         uint64_t piece_size) {
  const uint64_t pieces = length / piece_size + (length % piece_size != 0 ? 1 : 0);
  return DigestCount(digests, PieceDigestSize(secret)) >= pieces;
}

ContentResult DecryptContent(const ContentReader& read, const ContentWriter& write, const VavoSecret& secret,
                             std::span<const uint8_t> digests, uint64_t piece_size) {
  const ByteVector key = secret.GetContentKey();
  if (key.size() != kContentKeySize || piece_size == 0) return ContentResult::kCipherFailed;
  const size_t digest_size = PieceDigestSize(secret);
  const uint64_t digest_count = DigestCount(digests, digest_size);
  ByteVector buffer(kDecryptChunkSize);
  ByteVector nonce;
  std::optional<uint64_t> nonce_piece;
  uint64_t position = 0;
  for (;;) {
    const std::optional<size_t> got = read(std::span<uint8_t>(buffer.data(), buffer.size()));
    if (!got) return ContentResult::kReadFailed;
    if (*got == 0) return ContentResult::kDone;
    const size_t count = std::min(*got, buffer.size());
    for (size_t done = 0; done < count;) {
      const uint64_t at = position + done;
      const uint64_t piece = at / piece_size;
      if (piece >= digest_count) return ContentResult::kMissingDigest;
      const uint64_t piece_offset = piece * piece_size;
      // Chunks and pieces start at multiples of 1024, so every slice starts
      // on a counter block.
      const size_t length = static_cast<size_t>(std::min<uint64_t>(count - done, piece_offset + piece_size - at));
      if (nonce_piece != piece) {
        nonce = PieceCounterNonce(*secret.NewPieceHasher(), key,
                                  digests.subspan(static_cast<size_t>(piece) * digest_size, digest_size),
                                  piece_offset);
        if (nonce.empty()) return ContentResult::kCipherFailed;
        nonce_piece = piece;
      }
      uint8_t* slice = buffer.data() + done;
      if (!AesCtrCrypt(slice, length, key.data(), at, nonce.data())) return ContentResult::kCipherFailed;
      if (!write(std::span<const uint8_t>(slice, length))) return ContentResult::kWriteFailed;
      done += length;
    }
    position += count;
  }
}

}  // namespace zuza
