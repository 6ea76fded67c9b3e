#include "hashing/torrent_hasher.h"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/aes.h"
#include "hashing/hashing_test_support.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

using hashing_test::Folder;
using hashing_test::InfoOf;
using hashing_test::Sha1Of;

constexpr uint64_t kPiece = 32768;

struct Built {
  bool ok;
  ByteVector dictionary;
  ByteVector fileHash;
};

Built Build(const TorrentHasher& hasher) {
  Built built;
  built.ok = hasher.BuildPieceDictionary(&built.dictionary, &built.fileHash);
  return built;
}

std::shared_ptr<TorrentHasher> MakeHasher(const std::shared_ptr<FolderKey>& key, uint64_t size) {
  return std::make_shared<TorrentHasher>(hashing_test::DefaultSettings(), key, size, 0);
}

TEST(TorrentHasher, OneByteFileInASha1Folder) {
  TorrentHasher hasher(hashing_test::DefaultSettings(), hashing_test::MakeKey(Folder::kSha1), 1, 0);
  EXPECT_EQ(hasher.GetPieceLength(), kPiece);
  EXPECT_EQ(hasher.GetPieceCount(), 1u);
  ByteVector byte{'x'};
  ASSERT_TRUE(hasher.HashChunk(byte, 0));
  EXPECT_TRUE(hasher.IsComplete());

  const Built built = Build(hasher);
  ASSERT_TRUE(built.ok);
  const ByteVector digest = Sha1Of(reinterpret_cast<const uint8_t*>("x"), 1);
  // The rolling checksum of one byte b: s1 = s2 = b + 31 = 151.
  const std::string expected =
      "d4:infod6:lengthi1e12:piece lengthi32768e6:pieces20:" + std::string(digest.begin(), digest.end()) +
      "2:rp4:" + std::string("\x00\x97\x00\x97", 4) + "ee";
  EXPECT_EQ(std::string(built.dictionary.begin(), built.dictionary.end()), expected);
  EXPECT_EQ(built.fileHash, Sha1Of(digest.data(), digest.size()));
}

// Two full pieces: the last one is a whole piece, and each digest covers
// its own piece.
TEST(TorrentHasher, FileOfWholePieces) {
  ByteVector data = hashing_test::FileBytes(2 * kPiece, 3);
  const ByteVector original = data;
  auto hasher = MakeHasher(hashing_test::MakeKey(Folder::kSha1), data.size());
  ASSERT_TRUE(hasher->HashChunk(data, 0));
  const BencodedDict info = InfoOf(Build(*hasher).dictionary);
  EXPECT_EQ(info.GetInt64("length"), int64_t(2 * kPiece));
  ByteVector expected = Sha1Of(original.data(), kPiece);
  const ByteVector second = Sha1Of(original.data() + kPiece, kPiece);
  expected.Append(second.data(), second.size());
  EXPECT_EQ(info.GetBytes("pieces"), expected);
  EXPECT_EQ(info.GetBytes("rp").size(), 8u);
  EXPECT_EQ(data, original);  // an ordinary folder's chunk stays plain
}

TEST(TorrentHasher, ChunkBeyondTheLastPieceHashesNothing) {
  auto hasher = MakeHasher(hashing_test::MakeKey(Folder::kSha1), 1000);
  ByteVector data(100, 1);
  EXPECT_TRUE(hasher->HashChunk(data, kPiece));
  EXPECT_TRUE(hasher->HashChunk({}, 0));
  EXPECT_EQ(hasher->GetPiecesHashed(), 0u);
}

TEST(TorrentHasher, Sha256FolderHasLongerDigests) {
  auto hasher = MakeHasher(hashing_test::MakeKey(Folder::kSha256), 3 * kPiece);
  ByteVector data = hashing_test::FileBytes(3 * kPiece, 5);
  ASSERT_TRUE(hasher->HashChunk(data, 0));
  const Built built = Build(*hasher);
  EXPECT_EQ(InfoOf(built.dictionary).GetBytes("pieces").size(), 3 * 32u);
  EXPECT_EQ(built.fileHash.size(), 32u);
}

// Chunks of disjoint pieces hashed on two threads at once, or one after the
// other in either order, give the same dictionary as one chunk.
TEST(TorrentHasher, ChunksOnTwoThreadsGiveTheSameDictionary) {
  const auto key = hashing_test::MakeKey(Folder::kSha1);
  const ByteVector data = hashing_test::FileBytes(5 * kPiece - 10, 9);
  const auto whole = MakeHasher(key, data.size());
  ByteVector copy = data;
  ASSERT_TRUE(whole->HashChunk(copy, 0));
  const Built expected = Build(*whole);

  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    const auto hasher = MakeHasher(key, data.size());
    ByteVector first(data.begin(), data.begin() + 3 * kPiece);
    ByteVector second(data.begin() + 3 * kPiece, data.end());
    auto hash_first = [&] { EXPECT_TRUE(hasher->HashChunk(first, 0)); };
    auto hash_second = [&] { EXPECT_TRUE(hasher->HashChunk(second, 3 * kPiece)); };
    if (order == 0) {
      std::thread a(hash_first);
      std::thread b(hash_second);
      a.join();
      b.join();
    } else if (order == 1) {
      hash_first();
      hash_second();
    } else {
      hash_second();
      hash_first();
    }
    ASSERT_TRUE(hasher->IsComplete());
    const Built built = Build(*hasher);
    EXPECT_EQ(built.dictionary, expected.dictionary);
    EXPECT_EQ(built.fileHash, expected.fileHash);
  }
}

// Three pieces of an encrypted SHA-1 folder: the chunk is encrypted in
// place, "pieces" holds the digests of the encrypted pieces, and "epieces"
// decrypts with the folder's key to the plain digests.
TEST(TorrentHasher, EncryptedFolder) {
  const auto key = hashing_test::MakeKey(Folder::kEncrypted);
  ASSERT_TRUE(key && key->IsEncrypted());
  const ByteVector content_key = key->GetSecret()->GetContentKey();
  ASSERT_EQ(content_key.size(), 16u);
  const ByteVector plain = hashing_test::FileBytes(3 * kPiece - 100, 13);
  ByteVector chunk = plain;
  auto hasher = MakeHasher(key, plain.size());
  ASSERT_TRUE(hasher->HashChunk(chunk, 0));
  const Built built = Build(*hasher);
  ASSERT_TRUE(built.ok);
  const BencodedDict info = InfoOf(built.dictionary);
  EXPECT_EQ(info.Find("rp"), nullptr);

  ByteVector plain_digests;
  ByteVector encrypted_digests;
  for (uint64_t i = 0; i < 3; ++i) {
    const uint64_t offset = i * kPiece;
    const size_t length = std::min<uint64_t>(kPiece, plain.size() - offset);
    const ByteVector digest = Sha1Of(plain.data() + offset, length);
    plain_digests.Append(digest.data(), digest.size());
    const ByteVector encrypted = Sha1Of(chunk.data() + offset, length);
    encrypted_digests.Append(encrypted.data(), encrypted.size());
    // The counter stream's nonce: the digest of the key, the plain digest
    // and the offset (little-endian).
    ByteVector nonce_source = content_key;
    nonce_source.Append(digest.data(), digest.size());
    for (int b = 0; b < 8; ++b) nonce_source.push_back(static_cast<uint8_t>(offset >> (8 * b)));
    const ByteVector nonce = Sha1Of(nonce_source.data(), nonce_source.size());
    ByteVector piece(chunk.begin() + offset, chunk.begin() + offset + length);
    ASSERT_TRUE(AesCtrCrypt(piece.data(), piece.size(), content_key.data(), offset, nonce.data()));
    EXPECT_EQ(piece, ByteVector(plain.begin() + offset, plain.begin() + offset + length)) << i;
  }
  EXPECT_EQ(info.GetBytes("pieces").size(), 60u);
  EXPECT_EQ(info.GetBytes("pieces"), encrypted_digests);

  const ByteVector epieces = info.GetBytes("epieces");
  ASSERT_EQ(epieces.size(), 80u);
  ByteVector iv(epieces.begin(), epieces.begin() + 16);
  ByteVector decrypted(epieces.begin() + 16, epieces.end());
  ASSERT_TRUE(AesCbcDecrypt(decrypted, content_key.data(), iv));
  ASSERT_TRUE(RemovePkcs7Padding(decrypted));
  EXPECT_EQ(decrypted, plain_digests);
  EXPECT_EQ(built.fileHash, Sha1Of(built.dictionary.data(), built.dictionary.size()));
}

// An encryption secret reports an encrypted folder but holds no content key:
// its pieces cannot be encrypted, so the hasher fails instead of describing
// the file with plain digests in place of encrypted ones.
TEST(TorrentHasher, EncryptedFolderWithoutContentKeyFails) {
  const auto read_write = hashing_test::MakeKey(Folder::kEncrypted);
  const auto key = UnmanagedFolderKey::Create(read_write->GetSecret()->GetEncryptionText());
  ASSERT_TRUE(key && key->IsEncrypted() && !key->HasEncryptionKey());
  auto hasher = MakeHasher(key, 100);
  ByteVector data(100, 7);
  EXPECT_FALSE(hasher->HashChunk(data, 0));
  EXPECT_TRUE(hasher->IsFailed());
  EXPECT_EQ(hasher->GetPiecesHashed(), 0u);
  ByteVector dictionary{1};
  ByteVector file_hash{2};
  EXPECT_FALSE(hasher->BuildPieceDictionary(&dictionary, &file_hash));
  EXPECT_EQ(dictionary, ByteVector{1});
  EXPECT_EQ(file_hash, ByteVector{2});
}

TEST(TorrentHasher, ComputePieceLengthFollowsTheSettings) {
  const auto settings = hashing_test::DefaultSettings();
  TorrentHasher hasher(settings, hashing_test::MakeKey(Folder::kSha1), 64 * 1048576ull, 4096);
  EXPECT_EQ(hasher.GetPieceLength(), 4096u);
  EXPECT_EQ(hasher.GetPieceCount(), 16384u);
  EXPECT_EQ(hasher.ComputePieceLength(), 65536u);
}

}  // namespace

}  // namespace zuza

namespace zuza {
namespace {

TEST(TorrentHasher, RestoredDigestsCountAsHashedAndBuildTheSameHashes) {
  const ByteVector data = hashing_test::FileBytes(3 * kPiece, 5);
  auto hashed = MakeHasher(hashing_test::MakeKey(Folder::kSha1), data.size());
  ByteVector chunk = data;
  ASSERT_TRUE(hashed->HashChunk(chunk, 0));

  // Two blocks kept from an earlier hashing, the third hashed now.
  auto resumed = MakeHasher(hashing_test::MakeKey(Folder::kSha1), data.size());
  const ByteVector& digests = hashed->GetPieceDigests();
  const uint64_t d = resumed->GetDigestSize();
  ASSERT_EQ(digests.size(), 3 * d);
  EXPECT_TRUE(resumed->RestorePieceDigest(0, {digests.data(), d}));
  EXPECT_TRUE(resumed->RestorePieceDigest(1, {digests.data() + d, d}));
  EXPECT_FALSE(resumed->IsComplete());
  ByteVector last(data.begin() + 2 * kPiece, data.end());
  ASSERT_TRUE(resumed->HashChunk(last, 2 * kPiece));
  EXPECT_TRUE(resumed->IsComplete());
  EXPECT_EQ(resumed->GetPieceDigests(), digests);
  const Built from_hashing = Build(*hashed);
  const Built from_resume = Build(*resumed);
  ASSERT_TRUE(from_resume.ok);
  EXPECT_EQ(InfoOf(from_resume.dictionary).GetBytes("pieces"), InfoOf(from_hashing.dictionary).GetBytes("pieces"));
  EXPECT_EQ(from_resume.fileHash, from_hashing.fileHash);

  // Refused: past the count, a digest of another size, and an encrypted
  // folder, whose ciphertext digests a plain one cannot give.
  EXPECT_FALSE(resumed->RestorePieceDigest(3, {digests.data(), d}));
  EXPECT_FALSE(resumed->RestorePieceDigest(0, {digests.data(), d - 1}));
  auto sealed = MakeHasher(hashing_test::MakeKey(Folder::kEncrypted), data.size());
  EXPECT_FALSE(sealed->RestorePieceDigest(0, {digests.data(), sealed->GetDigestSize()}));
  EXPECT_EQ(sealed->GetPiecesHashed(), 0u);
}

}  // namespace
}  // namespace zuza
