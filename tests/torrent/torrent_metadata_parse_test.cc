// The parse and verification of a metadata buffer into a torrent's piece
// table: the rules of a valid buffer, each refusal's text, the info span, and
// buffers written by the hasher (plain, SHA-256 and encrypted folders) read
// back.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "base/rolling_checksum.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "entries/entry_test_keys.h"
#include "hashing/torrent_hasher.h"
#include "hashing/torrent_layout.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/fixtures.h"
#include "torrent/test_torrent.h"

namespace zuza {
namespace {

// A version-3 secret: an encrypted folder whose key holds the AES key.
constexpr char kParseTestEncryptedSecret[] = "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W";

ByteVector ParseTestFileHash(const FolderKey& key, const ByteVector& bytes) {
  std::unique_ptr<BaseHash> hash = key.GetHashProvider().NewMetadataHasher();
  hash->Update(bytes);
  return hash->Final();
}

uint32_t ParseTestBigEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

ByteVector ParseTestFilled(size_t size, uint8_t seed) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// The fields of an "info" dictionary written by hand; a field left empty is
// not written.
struct ParseTestInfo {
  int64_t length = 0;
  int64_t piece_length = 0;
  std::optional<ByteVector> pieces;
  std::optional<ByteVector> rp;
  std::optional<ByteVector> epieces;
};

ByteVector ParseTestEncode(const ParseTestInfo& fields) {
  BencodedDict root;
  BencodedDict* info = root.AddDict("info");
  info->SetInt64("length", fields.length);
  info->SetInt64("piece length", fields.piece_length);
  if (fields.pieces) info->SetBytes("pieces", *fields.pieces);
  if (fields.rp) info->SetBytes("rp", *fields.rp);
  if (fields.epieces) info->SetBytes("epieces", *fields.epieces);
  return root.Encode();
}

// A torrent of a file of size bytes in count pieces, as InitFromEntry fills
// it for the entry, with the key and the file hash given.
void ParseTestPrepare(TestTorrent& torrent, std::shared_ptr<FolderKey> key, int64_t size, uint64_t count,
                      const ByteVector& file_hash) {
  torrent.key = std::move(key);
  torrent.entry.size = size;
  torrent.entry.total_pieces = static_cast<uint32_t>(count);
  torrent.entry.file_hash.Assign(file_hash);
  torrent.piece_count = count;
  torrent.piece_length = count == 0 ? 1024 : PieceLengthFromCount(static_cast<uint64_t>(size), count);
  torrent.pieces.Resize(count);
}

std::shared_ptr<TransferSettings> ParseTestSettings() {
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  return settings;
}

struct ParseTestBuilt {
  ByteVector metadata;
  ByteVector file_hash;
  uint64_t pieces = 0;
};

// The hasher's metadata of the bytes in pieces of piece_length.
ParseTestBuilt ParseTestBuild(const std::shared_ptr<FolderKey>& key, ByteVector bytes,
                              uint64_t piece_length) {
  TorrentHasher hasher(ParseTestSettings(), key, bytes.size(), piece_length);
  EXPECT_TRUE(hasher.HashChunk(std::span<uint8_t>(bytes.data(), bytes.size()), 0));
  ParseTestBuilt built;
  EXPECT_TRUE(hasher.BuildPieceDictionary(&built.metadata, &built.file_hash));
  built.pieces = hasher.GetPieceCount();
  return built;
}

class TorrentMetadataParseTest : public ::testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }
};

// Every rule of a plain folder's buffer, by the piece length, the piece
// hashes and their checksums, and the file hash over "pieces".
TEST_F(TorrentMetadataParseTest, PlainBufferRules) {
  const std::shared_ptr<FolderKey> key = SecretKey();
  struct Case {
    const char* what;
    int64_t size;
    uint64_t count;
    int64_t written_piece_length;
    int64_t pieces_bytes;  // -1: no "pieces"
    int64_t rp_bytes;      // -1: no "rp"
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {"piece length 1023", 5000, 1, 1023, 20, -1, false, "unsupported piece size (1023)"},
      {"piece length 33554433", 5000, 1, 33554433, 20, -1, false, "unsupported piece size (33554433)"},
      {"piece length 1024, two pieces of 1024", 2000, 2, 1024, 40, -1, true, ""},
      {"piece length 33554432, one piece", 5000, 1, 33554432, 20, -1, true, ""},
      {"two pieces, their length doubled", 2000, 2, 2048, 40, -1, false, "wrong piece length"},
      {"two pieces of 2048, 1024 written", 4000, 2, 1024, 40, -1, false, "wrong piece length"},
      {"one piece of 5000, 5000 written", 5000, 1, 5000, 20, -1, true, ""},
      {"one piece of 5000, 8192 written", 5000, 1, 8192, 20, -1, true, ""},
      {"one piece of 5000, 4999 written", 5000, 1, 4999, 20, -1, false, "wrong piece length"},
      {"one piece of 5000, 4096 written", 5000, 1, 4096, 20, -1, false, "wrong piece length"},
      {"pieces of 38 bytes for 2", 2000, 2, 1024, 38, -1, false, "wrong pieces size"},
      {"pieces of 39 bytes for 2", 2000, 2, 1024, 39, -1, false, "wrong pieces size"},
      {"pieces of 40 bytes for 2", 2000, 2, 1024, 40, -1, true, ""},
      {"pieces of 64 bytes for 2", 2000, 2, 1024, 64, -1, true, ""},
      {"no pieces", 2000, 2, 1024, -1, -1, false, "torrent contains no piece hashes"},
      {"empty pieces", 2000, 2, 1024, 0, -1, false, "wrong pieces size"},
      {"rp of 4 per piece", 2000, 2, 1024, 40, 8, true, ""},
      {"rp of 7 bytes ignored", 2000, 2, 1024, 40, 7, true, ""},
      {"rp of 12 bytes ignored", 2000, 2, 1024, 40, 12, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParseTestInfo fields;
    fields.length = c.size;
    fields.piece_length = c.written_piece_length;
    if (c.pieces_bytes >= 0) fields.pieces = ParseTestFilled(static_cast<size_t>(c.pieces_bytes), 3);
    if (c.rp_bytes >= 0) fields.rp = ParseTestFilled(static_cast<size_t>(c.rp_bytes), 100);
    const ByteVector metadata = ParseTestEncode(fields);
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, c.size, c.count,
                     ParseTestFileHash(*key, fields.pieces.value_or(ByteVector())));
    BencEntity out;
    std::string error;
    EXPECT_EQ(torrent.ParseMetadataBuffer(metadata, &out, &error), c.ok);
    EXPECT_EQ(error, c.error);
    if (!c.ok) continue;
    ASSERT_TRUE(out.IsDict());
    const size_t hash_size = fields.pieces->size() / c.count;
    const bool rp_used = fields.rp && fields.rp->size() == 4 * c.count;
    for (uint64_t i = 0; i < c.count; ++i) {
      const PieceInfo& piece = torrent.pieces.records[i];
      EXPECT_EQ(piece.hash, ByteVector(fields.pieces->data() + i * hash_size, hash_size)) << i;
      EXPECT_EQ(piece.rollsum, rp_used ? ParseTestBigEndian(fields.rp->data() + 4 * i) : 0u) << i;
      EXPECT_EQ(torrent.pieces.FindByHash(piece.hash).size(), 1u) << i;
    }
  }
}

// What is not metadata at all, and what fails before the piece rules.
TEST_F(TorrentMetadataParseTest, BuffersRefusedBeforeThePieces) {
  const std::shared_ptr<FolderKey> key = SecretKey();
  ParseTestInfo fields;
  fields.length = 2000;
  fields.piece_length = 1024;
  fields.pieces = ParseTestFilled(40, 1);
  const ByteVector good = ParseTestEncode(fields);
  const ByteVector file_hash = ParseTestFileHash(*key, *fields.pieces);
  const auto text = [](const char* s) { return ByteVector(s, std::string(s).size()); };
  struct Case {
    const char* what;
    ByteVector buffer;
    const char* error;
  };
  const Case cases[] = {
      {"empty", ByteVector(), "torrent is not valid bencoding"},
      {"not bencoding", text("hello world"), "torrent is not valid bencoding"},
      {"cut short", ByteVector(good.data(), good.size() - 3), "torrent is not valid bencoding"},
      {"a list", text("l4:infod6:lengthi1eee"), "torrent is not valid bencoding"},
      {"no info", text("d4:infx3:abce"), "torrent is not valid bencoding"},
      {"info not a dictionary", text("d4:infoi5ee"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, file_hash);
    BencEntity out;
    std::string error;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(c.buffer, &out, &error));
    EXPECT_EQ(error, c.error);
  }

  // A file hash the "pieces" do not give; the length alone is not covered.
  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, ParseTestFileHash(*key, ParseTestFilled(40, 2)));
    BencEntity out;
    std::string error;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(good, &out, &error));
    EXPECT_EQ(error, "Failed to verify metadata hash");
  }
  {
    ParseTestInfo longer = fields;
    longer.length = 1999;
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, file_hash);
    BencEntity out;
    std::string error;
    EXPECT_TRUE(torrent.ParseMetadataBuffer(ParseTestEncode(longer), &out, &error));
    EXPECT_EQ(error, "");
  }
  // No error text asked for: the answer alone.
  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, file_hash);
    BencEntity out;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(text("junk"), &out, nullptr));
    EXPECT_TRUE(torrent.ParseMetadataBuffer(good, &out, nullptr));
  }
}

// The info span is the info dictionary's bytes; a removed torrent records
// it and then refuses without a text, as does a torrent of no pieces or
// whose entry has no file hash.
TEST_F(TorrentMetadataParseTest, InfoSpanAndSilentRefusals) {
  const std::shared_ptr<FolderKey> key = SecretKey();
  ParseTestInfo fields;
  fields.length = 2000;
  fields.piece_length = 1024;
  fields.pieces = ParseTestFilled(40, 1);
  const ByteVector metadata = ParseTestEncode(fields);
  const ByteVector file_hash = ParseTestFileHash(*key, *fields.pieces);
  BencodedDict info;
  info.SetInt64("length", fields.length);
  info.SetInt64("piece length", fields.piece_length);
  info.SetBytes("pieces", *fields.pieces);
  const ByteVector info_bytes = info.Encode();

  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, file_hash);
    BencEntity out;
    ASSERT_TRUE(torrent.ParseMetadataBuffer(metadata, &out, nullptr));
    EXPECT_EQ(torrent.info_offset, 7u);  // after "d4:info"
    EXPECT_EQ(ByteVector(metadata.data() + torrent.info_offset, torrent.info_length), info_bytes);
  }
  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, file_hash);
    torrent.removed = true;
    BencEntity out;
    std::string error;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(metadata, &out, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(torrent.info_offset, 7u);
    EXPECT_EQ(torrent.info_length, info_bytes.size());
    EXPECT_TRUE(torrent.pieces.records[0].hash.empty());
  }
  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 0, file_hash);
    BencEntity out;
    std::string error;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(metadata, &out, &error));
    EXPECT_EQ(error, "");
  }
  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 2000, 2, ByteVector());
    BencEntity out;
    std::string error;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(metadata, &out, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(torrent.info_length, 0u);
  }
}

// The info span of every buffer the hasher writes (SHA-1, SHA-256 and
// encrypted folders, files of one byte, of whole pieces and of a part piece)
// is exactly its "info" dictionary, written alone: peers get those bytes and
// hash them. A buffer whose other top-level key hides an "info" of its own
// ahead of the real one still gives the real one's bytes.
TEST_F(TorrentMetadataParseTest, TheInfoSpanIsTheTopLevelInfoDictionary) {
  const std::optional<std::string> sha256_secret = VavoSecret::GenerateWithPrefixG();
  ASSERT_TRUE(sha256_secret);
  for (const std::string& secret :
       {std::string("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"), *sha256_secret, std::string(kParseTestEncryptedSecret)}) {
    const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret);
    ASSERT_TRUE(key);
    for (const size_t size : {size_t{1}, size_t{4096}, size_t{5000}}) {
      SCOPED_TRACE(secret + " " + std::to_string(size));
      const ParseTestBuilt built = ParseTestBuild(key, ParseTestFilled(size, 3), 1024);
      BencEntity whole;
      ASSERT_TRUE(ParseBencodedWhole(built.metadata.data(), built.metadata.size(), &whole));
      const ByteVector info_bytes = whole.AsDict()->GetDictConst("info")->Encode();

      TestTorrent torrent(nullptr);
      ParseTestPrepare(torrent, key, static_cast<int64_t>(size), built.pieces, built.file_hash);
      BencEntity out;
      std::string error;
      ASSERT_TRUE(torrent.ParseMetadataBuffer(built.metadata, &out, &error)) << error;
      EXPECT_EQ(torrent.info_offset, 7u);  // after "d4:info"
      EXPECT_EQ(ByteVector(built.metadata.data() + torrent.info_offset, torrent.info_length), info_bytes);

      if (key->IsEncrypted()) continue;  // its file hash covers the whole buffer
      BencodedDict crafted = *whole.AsDict();
      crafted.AddDict("a")->AddDict("info")->SetInt64("length", 1);
      const ByteVector decoyed = crafted.Encode();
      TestTorrent other(nullptr);
      ParseTestPrepare(other, key, static_cast<int64_t>(size), built.pieces, built.file_hash);
      ASSERT_TRUE(other.ParseMetadataBuffer(decoyed, &out, &error)) << error;
      EXPECT_EQ(ByteVector(decoyed.data() + other.info_offset, other.info_length), info_bytes);
    }
  }
}

// A second parse with other hashes leaves nothing of the first in the
// piece table's indexes; the same buffer again changes nothing.
TEST_F(TorrentMetadataParseTest, ParsedAgainKeepsTheIndexesTrue) {
  const std::shared_ptr<FolderKey> key = SecretKey();
  ParseTestInfo first;
  first.length = 2000;
  first.piece_length = 1024;
  first.pieces = ParseTestFilled(40, 1);
  first.rp = ParseTestFilled(8, 50);
  ParseTestInfo second = first;
  second.pieces = ParseTestFilled(40, 9);
  second.rp = ParseTestFilled(8, 90);

  TestTorrent torrent(nullptr);
  ParseTestPrepare(torrent, key, 2000, 2, ParseTestFileHash(*key, *first.pieces));
  BencEntity out;
  ASSERT_TRUE(torrent.ParseMetadataBuffer(ParseTestEncode(first), &out, nullptr));
  const PieceInfo old_piece = torrent.pieces.records[0];
  ASSERT_TRUE(torrent.ParseMetadataBuffer(ParseTestEncode(first), &out, nullptr));
  ASSERT_EQ(torrent.pieces.FindByHash(old_piece.hash).size(), 1u);
  ASSERT_EQ(torrent.pieces.FindByRollsum(old_piece.rollsum).size(), 1u);

  torrent.entry.file_hash.Assign(ParseTestFileHash(*key, *second.pieces));
  ASSERT_TRUE(torrent.ParseMetadataBuffer(ParseTestEncode(second), &out, nullptr));
  EXPECT_TRUE(torrent.pieces.FindByHash(old_piece.hash).empty());
  EXPECT_TRUE(torrent.pieces.FindByRollsum(old_piece.rollsum).empty());
  const PieceInfo& now = torrent.pieces.records[0];
  ASSERT_EQ(torrent.pieces.FindByHash(now.hash).size(), 1u);
  EXPECT_EQ(torrent.pieces.FindByHash(now.hash)[0], 0u);
  ASSERT_EQ(torrent.pieces.FindByRollsum(now.rollsum).size(), 1u);
}

// What the hasher writes reads back: the piece hashes and checksums of the
// file's own bytes, for SHA-1 and SHA-256 folders.
TEST_F(TorrentMetadataParseTest, PlainRoundTrip) {
  const ByteVector file = ParseTestFilled(5000, 11);
  const std::optional<std::string> sha256_secret = VavoSecret::GenerateWithPrefixG();
  ASSERT_TRUE(sha256_secret);
  for (const std::string& secret : {std::string("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"), *sha256_secret}) {
    SCOPED_TRACE(secret);
    const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret);
    ASSERT_TRUE(key);
    const ParseTestBuilt built = ParseTestBuild(key, file, 1024);
    ASSERT_EQ(built.pieces, 5u);
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 5000, built.pieces, built.file_hash);
    BencEntity out;
    std::string error;
    ASSERT_TRUE(torrent.ParseMetadataBuffer(built.metadata, &out, &error)) << error;
    for (uint64_t i = 0; i < built.pieces; ++i) {
      const size_t length = i + 1 == built.pieces ? 5000 - 4 * 1024 : 1024;
      std::unique_ptr<BaseHash> hash = key->GetHashProvider().NewPieceHasher();
      hash->Update(file.data() + i * 1024, length);
      EXPECT_EQ(torrent.pieces.records[i].hash, hash->Final()) << i;
      const RollingChecksum checksum(ByteVector(file.data() + i * 1024, length));
      EXPECT_EQ(torrent.pieces.records[i].rollsum, checksum.Digest()) << i;
    }
  }
}

// An encrypted folder's buffer: the plain hashes come out of "epieces"; the
// file hash covers the whole buffer; "epieces" that is missing, too short or
// does not decrypt is refused.
TEST_F(TorrentMetadataParseTest, EncryptedRoundTripAndRefusals) {
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kParseTestEncryptedSecret);
  ASSERT_TRUE(key && key->IsEncrypted() && key->HasEncryptionKey());
  const ByteVector file = ParseTestFilled(5000, 21);
  const ParseTestBuilt built = ParseTestBuild(key, file, 1024);
  ASSERT_EQ(built.pieces, 5u);

  {
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, key, 5000, built.pieces, built.file_hash);
    BencEntity out;
    std::string error;
    ASSERT_TRUE(torrent.ParseMetadataBuffer(built.metadata, &out, &error)) << error;
    for (uint64_t i = 0; i < built.pieces; ++i) {
      const size_t length = i + 1 == built.pieces ? 5000 - 4 * 1024 : 1024;
      std::unique_ptr<BaseHash> hash = key->GetHashProvider().NewPieceHasher();
      hash->Update(file.data() + i * 1024, length);
      EXPECT_EQ(torrent.pieces.records[i].hash, hash->Final()) << i;
      EXPECT_EQ(torrent.pieces.records[i].rollsum, 0u) << i;
    }
  }

  BencEntity parsed;
  ASSERT_TRUE(ParseBencodedWhole(built.metadata.data(), built.metadata.size(), &parsed));
  const BencodedDict& info = *parsed.AsDict()->GetDictConst("info");
  const ByteVector epieces = info.GetBytes("epieces");
  ByteVector bad_padding = epieces;
  bad_padding[bad_padding.size() - 1] ^= 0x5a;
  // 40 bytes of hashes, padded and encrypted as the hasher does: 8 bytes
  // for each of the 5 pieces.
  ByteVector short_hashes = ParseTestFilled(40, 6);
  ASSERT_TRUE(AddPkcs7Padding(short_hashes));
  ByteVector iv(epieces.data(), 16);
  ByteVector running_iv = iv;
  ASSERT_TRUE(AesCbcEncrypt(short_hashes, key->GetSecret()->GetContentKey().data(), running_iv));
  ByteVector short_epieces = iv;
  short_epieces.Append(short_hashes.data(), short_hashes.size());
  // The buffer with one field of "info" replaced (none: removed).
  const auto changed = [&](const char* field, const std::optional<ByteVector>& value) {
    BencodedDict copy = *parsed.AsDict();
    BencodedDict* info_copy = copy.GetDict("info");
    info_copy->Remove(field);
    if (value) info_copy->SetBytes(field, *value);
    return copy.Encode();
  };
  BencodedDict shorter = *parsed.AsDict();
  shorter.GetDict("info")->Remove("length");
  shorter.GetDict("info")->SetInt64("length", 4999);
  const std::shared_ptr<FolderKey> storage_only =
      UnmanagedFolderKey::Create(key->GetSecret()->GetEncryptionText());
  ASSERT_TRUE(storage_only && storage_only->IsEncrypted() && !storage_only->HasEncryptionKey());
  struct Case {
    const char* what;
    std::shared_ptr<FolderKey> key;
    ByteVector buffer;
    bool hash_of_buffer;  // else the built file hash
    const char* error;
  };
  const Case cases[] = {
      {"length changed", key, shorter.Encode(), false, "Failed to verify metadata hash"},
      {"epieces missing", key, changed("epieces", std::nullopt), true, "torrent contains no piece hashes"},
      {"epieces of 16 bytes", key, changed("epieces", ByteVector(epieces.data(), 16)), true,
       "torrent contains no piece hashes"},
      {"epieces of 17 bytes", key, changed("epieces", ByteVector(epieces.data(), 17)), true, ""},
      {"bad padding", key, changed("epieces", bad_padding), true, ""},
      {"a key without the AES key", storage_only, built.metadata, false, ""},
      {"hashes of 8 bytes", key, changed("epieces", short_epieces), true, "wrong epieces size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTorrent torrent(nullptr);
    ParseTestPrepare(torrent, c.key, 5000, built.pieces,
                     c.hash_of_buffer ? ParseTestFileHash(*c.key, c.buffer) : built.file_hash);
    BencEntity out;
    std::string error;
    EXPECT_FALSE(torrent.ParseMetadataBuffer(c.buffer, &out, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The hasher's "epieces" for a fixed file equals bytes made outside the
// program with sha1sum and openssl (tests/fixtures/torrent/README.md), and
// a buffer carrying those bytes parses into the file's piece hashes.
TEST_F(TorrentMetadataParseTest, EncryptedPieceListMatchesIndependentFixture) {
  const std::string fixture = ReadFixture("torrent/encrypted_hash_list.bin");
  ASSERT_EQ(fixture.size(), 64u);
  const ByteVector expected(fixture.data(), fixture.size());
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kParseTestEncryptedSecret);
  ASSERT_TRUE(key);
  ByteVector file(std::string(1024, 'a').data(), 1024);
  const std::string tail(476, 'b');
  file.Append(tail.data(), tail.size());
  const ParseTestBuilt built = ParseTestBuild(key, file, 1024);
  ASSERT_EQ(built.pieces, 2u);
  BencEntity parsed;
  ASSERT_TRUE(ParseBencodedWhole(built.metadata.data(), built.metadata.size(), &parsed));
  EXPECT_EQ(parsed.AsDict()->GetDictConst("info")->GetBytes("epieces"), expected);

  ParseTestInfo fields;
  fields.length = 1500;
  fields.piece_length = 1024;
  fields.pieces = ParseTestFilled(40, 4);
  fields.epieces = expected;
  const ByteVector metadata = ParseTestEncode(fields);
  TestTorrent torrent(nullptr);
  ParseTestPrepare(torrent, key, 1500, 2, ParseTestFileHash(*key, metadata));
  BencEntity out;
  std::string error;
  ASSERT_TRUE(torrent.ParseMetadataBuffer(metadata, &out, &error)) << error;
  Sha1 first;
  first.Update(file.data(), 1024);
  Sha1 second;
  second.Update(file.data() + 1024, 476);
  EXPECT_EQ(torrent.pieces.records[0].hash, first.Final());
  EXPECT_EQ(torrent.pieces.records[1].hash, second.Final());
}

}  // namespace
}  // namespace zuza
