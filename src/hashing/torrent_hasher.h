#pragma once
// TorrentHasher: computes a file's piece dictionary, the description of the
// file that peers exchange, and its file hash. It is fed the file's bytes in
// chunks (by the hash jobs of hashing/torrent_read_job.h, or by the piece engine
// with a whole buffer), hashes each chunk's pieces into fixed slots, and
// when every piece is hashed writes the bencoded dictionary
//   {"info": {"epieces"?, "length", "piece length", "pieces", "rp"?}}
// and the file hash.
//
// Ordinary folders: "pieces" holds the digest of each piece, "rp" its
// rolling checksum (big-endian), and the file hash is the digest of "pieces".
// Encrypted folders: every piece is encrypted in place (AES-128 counter
// stream keyed by the folder's 16-byte content key, nonce from a digest of
// the key, the plain digest and the piece's offset); "pieces" holds the
// digests of the encrypted pieces, "epieces" a 16-byte IV and the plain
// digests encrypted with AES-128-CBC after PKCS#7 padding, and the file hash
// is the digest of the whole encoding. The digest is the folder key's (SHA-1
// or SHA-256).
//
// Threads: HashChunk on any threads at once, as long as the chunks cover
// disjoint pieces: each writes its own slots, and piecesHashed is advanced
// by one atomic add per call. BuildPieceDictionary on the owner's thread once
// IsComplete (or IsFailed) was seen. Shared by std::shared_ptr.
//
// Errors: an encryption failure marks the hasher failed; it then refuses to
// build the dictionary. A folder that reports encryption without holding a
// 16-byte content key cannot encrypt its pieces and fails the same way.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"

namespace zuza {

class BaseHash;
class FolderKey;
class TransferSettings;

class TorrentHasher {
 public:
  // file_size >= 1; piece_length 0 chooses one by PieceLengthForSize.
  TorrentHasher(std::shared_ptr<TransferSettings> settings, std::shared_ptr<FolderKey> key,
                uint64_t file_size, uint64_t piece_length);
  TorrentHasher(const TorrentHasher&) = delete;
  TorrentHasher& operator=(const TorrentHasher&) = delete;

  // The piece length the rule chooses for this file under the settings.
  uint64_t ComputePieceLength() const;

  // Hashes every piece that starts in the chunk, which starts at a piece
  // boundary (offset) and holds whole pieces, the file's last excepted. A
  // chunk at or beyond the last piece hashes nothing. For an encrypted
  // folder the chunk holds ciphertext afterwards. False only when a piece
  // could not be encrypted.
  bool HashChunk(std::span<uint8_t> chunk, uint64_t offset);

  // The dictionary's encoding and the file hash; false, with neither
  // written, when the hasher failed or the digests could not be encrypted.
  bool BuildPieceDictionary(ByteVector* dictionary, ByteVector* file_hash) const;

  // The plain digest of every piece, piece order, digest-size slots; a slot
  // is zero until its piece is hashed or restored. Owner's thread, while no
  // HashChunk runs.
  const ByteVector& GetPieceDigests() const { return pieces_; }
  uint64_t GetDigestSize() const { return digestSize_; }
  // Takes a digest kept from an earlier hashing of the same file as piece
  // index's, counted as hashed; the rolling checksum stays unknown (0).
  // Refused (false) for an encrypted folder, whose ciphertext digests cannot
  // be rebuilt from plain ones, a wrong digest size or an index past the
  // count. Owner's thread, before the hasher is shared.
  bool RestorePieceDigest(uint64_t index, std::span<const uint8_t> digest);

  uint64_t GetPieceCount() const { return pieceCount_; }
  uint64_t GetPieceLength() const { return pieceLength_; }
  uint64_t GetFileSize() const { return fileSize_; }
  uint64_t GetPiecesHashed() const { return piecesHashed_.load(); }
  bool IsComplete() const { return piecesHashed_.load() == pieceCount_; }
  bool IsFailed() const { return failed_.load(); }

  // The drive pool to wake after each hashed chunk; -1 for none. Set by the
  // owner before the hasher is shared.
  int64_t GetDriveId() const { return driveId_; }
  void SetDriveId(int64_t id) { driveId_ = id; }

 private:
  // Encrypts one piece in place and records the digest of its ciphertext.
  bool EncryptPiece(std::span<uint8_t> piece, uint64_t index, uint64_t offset, const uint8_t* plain_digest);
  std::unique_ptr<BaseHash> NewDigest() const;

  const std::shared_ptr<TransferSettings> settings_;
  // Keeps the hash provider alive.
  const std::shared_ptr<FolderKey> key_;
  const uint64_t fileSize_;
  const uint64_t pieceLength_;
  const uint64_t pieceCount_;
  uint64_t digestSize_ = 0;
  ByteVector pieces_;
  ByteVector encryptedPieces_;
  ByteVector rollingChecksums_;
  std::atomic<uint64_t> piecesHashed_{0};
  std::atomic<bool> failed_{false};
  int64_t driveId_ = -1;
  // Whether the folder is encrypted, and its content key (empty when the
  // folder is not or the key does not hold one).
  bool encrypted_ = false;
  ByteVector contentKey_;
};

}  // namespace zuza
