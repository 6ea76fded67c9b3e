// A file's content deciphered: the piece size rule, the sealed digest list,
// and the chunked counter-stream pass, held against openssl's own reckoning.

#include "folder_decryptor/content_decryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/number_text.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "folder_decryptor/encrypted_replica.h"
#include "hashing/torrent_hasher.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/whole_file.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The content enciphered by the hasher, with its piece dictionary.
struct Enciphered {
  ByteVector cipher;
  ByteVector dictionary;
  uint64_t pieces = 0;
};

Enciphered Encipher(const ByteVector& plain, uint64_t piece_length) {
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  Enciphered out;
  out.cipher = plain;
  TorrentHasher hasher(settings, UnmanagedFolderKey::Create(kFolderSecret), plain.size(), piece_length);
  EXPECT_TRUE(hasher.HashChunk(std::span<uint8_t>(out.cipher.data(), out.cipher.size()), 0));
  ByteVector file_hash;
  EXPECT_TRUE(hasher.BuildPieceDictionary(&out.dictionary, &file_hash));
  out.pieces = hasher.GetPieceCount();
  return out;
}

std::shared_ptr<VavoSecret> FolderSecret() {
  return VavoSecret::Create(kFolderSecret);
}

// A reader over bytes that records each request's size.
struct Source {
  explicit Source(ByteVector content) : bytes(std::move(content)) {}
  ContentReader Reader() {
    return [this](std::span<uint8_t> buffer) -> std::optional<size_t> {
      requests.push_back(buffer.size());
      const size_t count = std::min(buffer.size(), bytes.size() - position);
      std::copy(bytes.begin() + position, bytes.begin() + position + count, buffer.begin());
      position += count;
      given.push_back(count);
      return count;
    };
  }
  ByteVector bytes;
  size_t position = 0;
  std::vector<size_t> requests;
  std::vector<size_t> given;
};

struct Sink {
  ContentWriter Writer() {
    return [this](std::span<const uint8_t> plain) {
      bytes.Append(plain.data(), plain.size());
      return true;
    };
  }
  ByteVector bytes;
};

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// What openssl prints for the arguments with the file as input.
ByteVector Openssl(const TempDir& dir, const std::vector<std::string>& arguments, const ByteVector& input) {
  const std::string in = dir.Path("openssl.in");
  const std::string out = dir.Path("openssl.out");
  EXPECT_TRUE(WriteWholeFile(in.c_str(), input.data(), input.size()));
  std::vector<std::string> all = arguments;
  all.insert(all.end(), {"-out", out});
  // dgst reads its input file as an operand.
  if (arguments[0] == "dgst") {
    all.push_back(in);
  } else {
    all.insert(all.end(), {"-in", in});
  }
  const ProgramRun run = RunProgram("/usr/bin/openssl", all, dir.path());
  EXPECT_EQ(run.status, 0) << run.errors;
  return ReadWholeFile(out.c_str(), 1 << 24).value_or(ByteVector());
}

TEST(ContentPieceSize, IsThePowerOfTwoThatHoldsAShare) {
  struct Case {
    int64_t size;
    uint32_t pieces;
    std::optional<uint64_t> expected;
  };
  const Case cases[] = {
      {1, 1, 1024},
      {1024 * 1024, 1024, 1024},
      {1025, 1, 2048},
      {2000000, 1, 2 * kMiB},
      {3 * kMiB, 3, kMiB},
      {3 * kMiB + 1, 3, 2 * kMiB},
      {6 * kMiB, 2, 4 * kMiB},
      {0, 1, 1024},
      {5, 0, std::nullopt},
      {-1, 1, std::nullopt},
      {INT64_MAX, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentPieceSize(c.size, c.pieces), c.expected) << c.size << " in " << c.pieces;
  }
}

TEST(PieceDigestsFromMeta, OpensslDecipheringTheSameSealedListAgrees) {
  TempDir dir;
  const Enciphered file = Encipher(Pattern(3000, 1), 1024);
  BencEntity value;
  ASSERT_TRUE(ParseBencodedRange(file.dictionary, &value));
  size_t length = 0;
  const char* sealed = value.AsDict()->GetDictConst("info")->GetStringPtr("epieces", &length);
  ASSERT_NE(sealed, nullptr);
  ASSERT_GT(length, 16u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(sealed);
  const ByteVector by_openssl =
      Openssl(dir, {"enc", "-d", "-aes-128-cbc", "-K", kFolderContentKeyHex, "-iv", Hex({bytes, 16})},
              ByteVector(bytes + 16, length - 16));

  const ByteVector digests = PieceDigestsFromMeta(file.dictionary, *FolderSecret());
  EXPECT_EQ(digests.size(), 3u * 20);
  EXPECT_EQ(digests, by_openssl);
}

TEST(PieceDigestsFromMeta, RefusesRecordsThatDoNotHoldAWholeSealedList) {
  const Enciphered file = Encipher(Pattern(3000, 1), 1024);
  BencEntity value;
  ASSERT_TRUE(ParseBencodedRange(file.dictionary, &value));
  size_t length = 0;
  const char* sealed = value.AsDict()->GetDictConst("info")->GetStringPtr("epieces", &length);
  const ByteVector epieces(sealed, length);

  auto record = [](const std::function<void(BencodedDict&)>& fill) {
    BencodedDict root;
    fill(root);
    return root.Encode();
  };
  auto with_epieces = [&](const ByteVector& bytes) {
    return record([&](BencodedDict& root) {
      root.AddDict("info")->SetString("epieces", bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
    });
  };
  ByteVector cut = epieces;
  cut.resize(cut.size() - 1);
  struct Case {
    const char* what;
    ByteVector record;
    std::string secret;
  };
  const Case cases[] = {
      {"no record", ByteVector(), kFolderSecret},
      {"no bencoding", ByteVector("info", 4), kFolderSecret},
      {"no info", record([](BencodedDict& root) { root.SetInt("info2", 1); }), kFolderSecret},
      {"info no dictionary", record([](BencodedDict& root) { root.SetInt("info", 1); }), kFolderSecret},
      {"epieces no string", record([](BencodedDict& root) { root.AddDict("info")->SetInt("epieces", 7); }),
       kFolderSecret},
      {"epieces of 16 bytes", with_epieces(ByteVector(epieces.data(), 16)), kFolderSecret},
      {"ciphertext not whole blocks", with_epieces(cut), kFolderSecret},
      {"another folder's key", file.dictionary, kOtherFolderSecret},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(PieceDigestsFromMeta(c.record, *VavoSecret::Create(c.secret)).empty()) << c.what;
  }
  EXPECT_FALSE(PieceDigestsFromMeta(with_epieces(epieces), *FolderSecret()).empty());
}

TEST(DecryptContent, OpensslCounterBlocksGiveTheFirstAndTheShortLastPiece) {
  TempDir dir;
  const ByteVector plain = Pattern(3000, 9);
  const Enciphered file = Encipher(plain, 1024);
  const ByteVector digests = PieceDigestsFromMeta(file.dictionary, *FolderSecret());
  ASSERT_EQ(digests.size(), 60u);
  ByteVector key;
  HexDecodeAppend(kFolderContentKeyHex, &key);

  struct Piece {
    uint64_t index;
    uint64_t length;
  };
  for (const Piece piece : {Piece{0, 1024}, Piece{2, 952}}) {
    const uint64_t offset = piece.index * 1024;
    ByteVector nonce_input = key;
    nonce_input.Append(digests.data() + piece.index * 20, 20);
    for (int i = 0; i < 8; ++i) nonce_input.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    const ByteVector nonce = Openssl(dir, {"dgst", "-sha1", "-binary"}, nonce_input);
    ASSERT_EQ(nonce.size(), 20u);
    ByteVector counters;
    for (uint64_t block = 0; block * 16 < piece.length; ++block) {
      const uint64_t position = offset + 16 * block;
      for (int i = 0; i < 8; ++i) counters.push_back(nonce[i] ^ static_cast<uint8_t>(position >> (8 * i)));
      counters.Append(nonce.data() + 8, 8);
    }
    const ByteVector stream = Openssl(dir, {"enc", "-aes-128-ecb", "-nopad", "-K", kFolderContentKeyHex}, counters);
    ASSERT_EQ(stream.size(), counters.size());
    ByteVector deciphered;
    for (uint64_t i = 0; i < piece.length; ++i) deciphered.push_back(file.cipher[offset + i] ^ stream[i]);
    EXPECT_EQ(deciphered, ByteVector(plain.data() + offset, piece.length)) << "piece " << piece.index;
  }

  Source source(file.cipher);
  Sink sink;
  EXPECT_EQ(DecryptContent(source.Reader(), sink.Writer(), *FolderSecret(), digests, 1024), ContentResult::kDone);
  EXPECT_EQ(sink.bytes, plain);
}

TEST(DecryptContent, ReadsInTwoMebibyteChunksWhateverThePieceSize) {
  struct Case {
    uint64_t size;
    uint64_t piece_length;
    std::vector<size_t> given;
  };
  // 1 MiB pieces: pieces 0 and 1 in the first chunk, 2 in the second; a
  // 4 MiB piece is deciphered in slices of its own stream.
  const Case cases[] = {
      {3 * kMiB, kMiB, {2 * kMiB, kMiB, 0}},
      {4 * kMiB + 100, 4 * kMiB, {2 * kMiB, 2 * kMiB, 100, 0}},
      {2 * kMiB, 2 * kMiB, {2 * kMiB, 0}},
  };
  for (const Case& c : cases) {
    const ByteVector plain = Pattern(c.size, 3);
    const Enciphered file = Encipher(plain, c.piece_length);
    const ByteVector digests = PieceDigestsFromMeta(file.dictionary, *FolderSecret());
    const std::optional<uint64_t> piece_size = ContentPieceSize(static_cast<int64_t>(c.size), file.pieces);
    ASSERT_EQ(piece_size, c.piece_length);
    Source source(file.cipher);
    Sink sink;
    EXPECT_EQ(DecryptContent(source.Reader(), sink.Writer(), *FolderSecret(), digests, *piece_size),
              ContentResult::kDone);
    EXPECT_EQ(source.given, c.given) << c.size;
    EXPECT_EQ(source.requests, std::vector<size_t>(c.given.size(), kDecryptChunkSize));
    EXPECT_TRUE(sink.bytes == plain) << c.size;
  }
}

TEST(DecryptContent, StopsAtAPieceTheListHasNoDigestFor) {
  const ByteVector plain = Pattern(3000, 5);
  const Enciphered file = Encipher(plain, 1024);
  ByteVector digests = PieceDigestsFromMeta(file.dictionary, *FolderSecret());
  EXPECT_TRUE(DigestsCoverContent(digests, *FolderSecret(), 3000, 1024));
  // A partial digest counts for nothing.
  digests.resize(2 * 20 + 19);
  EXPECT_FALSE(DigestsCoverContent(digests, *FolderSecret(), 3000, 1024));
  EXPECT_TRUE(DigestsCoverContent(digests, *FolderSecret(), 2048, 1024));

  Source source(file.cipher);
  Sink sink;
  EXPECT_EQ(DecryptContent(source.Reader(), sink.Writer(), *FolderSecret(), digests, 1024),
            ContentResult::kMissingDigest);
  EXPECT_EQ(sink.bytes, ByteVector(plain.data(), 2048));
}

TEST(DecryptContent, ReportsReadAndWriteFailures) {
  const Enciphered file = Encipher(Pattern(3000, 5), 1024);
  const ByteVector digests = PieceDigestsFromMeta(file.dictionary, *FolderSecret());
  Sink sink;
  const ContentReader broken = [](std::span<uint8_t>) -> std::optional<size_t> { return std::nullopt; };
  EXPECT_EQ(DecryptContent(broken, sink.Writer(), *FolderSecret(), digests, 1024), ContentResult::kReadFailed);
  Source source(file.cipher);
  const ContentWriter full = [](std::span<const uint8_t>) { return false; };
  EXPECT_EQ(DecryptContent(source.Reader(), full, *FolderSecret(), digests, 1024), ContentResult::kWriteFailed);
}

}  // namespace

}  // namespace zuza
