#include "hashing/torrent_hasher.h"

#include <cstring>

#include "base/log.h"
#include "base/rolling_checksum.h"
#include "codec/benc_dict.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "hashing/torrent_layout.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

constexpr size_t kContentKeySize = 16;
constexpr size_t kIvSize = 16;

}  // namespace

TorrentHasher::TorrentHasher(std::shared_ptr<TransferSettings> settings, std::shared_ptr<FolderKey> key,
                             uint64_t file_size, uint64_t piece_length)
    : settings_(std::move(settings)),
      key_(std::move(key)),
      fileSize_(file_size),
      pieceLength_(piece_length != 0 ? piece_length : PieceLengthForSize(*settings_, file_size)),
      pieceCount_(PieceCount(fileSize_, pieceLength_)) {
  FATAL_ASSERT(file_size >= 1);
  digestSize_ = static_cast<uint64_t>(NewDigest()->DigestSize());
  if (key_->IsEncrypted()) {
    encrypted_ = true;
    if (const std::shared_ptr<VavoSecret> secret = key_->GetSecret()) contentKey_ = secret->GetContentKey();
  }
  pieces_.assign(pieceCount_ * digestSize_, 0);
  encryptedPieces_.assign(pieceCount_ * digestSize_, 0);
  rollingChecksums_.assign(pieceCount_ * sizeof(uint32_t), 0);
}

uint64_t TorrentHasher::ComputePieceLength() const {
  return PieceLengthForSize(*settings_, fileSize_);
}

std::unique_ptr<BaseHash> TorrentHasher::NewDigest() const {
  return key_->GetHashProvider().NewPieceHasher();
}

bool TorrentHasher::HashChunk(std::span<uint8_t> chunk, uint64_t offset) {
  uint64_t index = offset / pieceLength_;
  uint64_t hashed = 0;
  for (uint64_t position = 0; index < pieceCount_ && position < chunk.size();
       ++index, position += pieceLength_, offset += pieceLength_) {
    const uint64_t length = index == pieceCount_ - 1 ? fileSize_ - pieceLength_ * index : pieceLength_;
    // Callers hand whole pieces; a short chunk would be read past its end.
    if (!LOG_ASSERT(length <= chunk.size() - position)) break;
    const std::span<uint8_t> piece = chunk.subspan(position, length);

    uint8_t* digest = &pieces_[index * digestSize_];
    std::unique_ptr<BaseHash> hash = NewDigest();
    hash->Update(piece.data(), piece.size());
    const ByteVector plain = hash->Final();
    memcpy(digest, plain.data(), digestSize_);

    RollingChecksum checksum;
    checksum.Init(piece);
    const uint32_t stored = BigEndian32(checksum.Digest()).Stored();
    memcpy(&rollingChecksums_[index * sizeof(stored)], &stored, sizeof(stored));

    if (encrypted_ && !EncryptPiece(piece, index, offset, digest)) {
      failed_.store(true);
      return false;
    }
    ++hashed;
  }
  piecesHashed_.fetch_add(hashed);
  return true;
}

bool TorrentHasher::RestorePieceDigest(uint64_t index, std::span<const uint8_t> digest) {
  if (encrypted_ || index >= pieceCount_ || digest.size() != digestSize_) return false;
  memcpy(&pieces_[index * digestSize_], digest.data(), digestSize_);
  piecesHashed_.fetch_add(1);
  return true;
}

bool TorrentHasher::EncryptPiece(std::span<uint8_t> piece, uint64_t index, uint64_t offset,
                                 const uint8_t* plain_digest) {
  if (contentKey_.size() != kContentKeySize) return false;
  const ByteVector nonce =
      PieceCounterNonce(*NewDigest(), contentKey_, std::span<const uint8_t>(plain_digest, digestSize_), offset);
  if (nonce.empty()) return false;
  if (!AesCtrCrypt(piece.data(), piece.size(), contentKey_.data(), offset, nonce.data())) return false;

  std::unique_ptr<BaseHash> hash = NewDigest();
  hash->Update(piece.data(), piece.size());
  const ByteVector encrypted = hash->Final();
  memcpy(&encryptedPieces_[index * digestSize_], encrypted.data(), digestSize_);
  return true;
}

bool TorrentHasher::BuildPieceDictionary(ByteVector* dictionary, ByteVector* file_hash) const {
  if (failed_.load()) return false;
  BencodedDict root;
  BencodedDict* info = root.AddDict("info");
  info->SetInt64("length", static_cast<int64_t>(fileSize_));
  info->SetInt("piece length", static_cast<int32_t>(pieceLength_));
  if (!encrypted_) {
    info->SetBytes("pieces", pieces_);
    info->SetBytes("rp", rollingChecksums_);
  } else {
    if (contentKey_.size() != kContentKeySize) return false;
    info->SetBytes("pieces", encryptedPieces_);
    // The plain digests, padded and encrypted; this object keeps them plain.
    ByteVector digests = pieces_;
    if (!AddPkcs7Padding(digests)) return false;
    std::unique_ptr<BaseHash> iv_source = NewDigest();
    iv_source->Update(digests);
    iv_source->Update(contentKey_);
    ByteVector iv = iv_source->Final();
    if (iv.size() < kIvSize) return false;
    iv.resize(kIvSize);
    ByteVector running_iv = iv;
    if (!AesCbcEncrypt(digests, contentKey_.data(), running_iv)) return false;
    ByteVector epieces = std::move(iv);
    epieces.Append(digests.data(), digests.size());
    info->SetBytes("epieces", epieces);
  }
  ByteVector encoded = root.Encode();
  std::unique_ptr<BaseHash> hash = key_->GetHashProvider().NewMetadataHasher();
  hash->Update(encrypted_ ? encoded : pieces_);
  *file_hash = hash->Final();
  *dictionary = std::move(encoded);
  return true;
}

}  // namespace zuza
