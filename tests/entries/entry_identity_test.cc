#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "entries/entry_test_keys.h"
#include "entries/entry_vectors.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

class IdentityTest : public ::testing::Test {
 protected:
  std::shared_ptr<FolderKey> v1_key_ = SecretKey();
  std::shared_ptr<FolderKey> encrypted_key_ = KeyOfSecret("D");
  std::map<std::string, std::string> vectors_ = LoadEntryVectors();
};

std::string InfoHashOf(VavoFileEntry entry, const FolderKey& key) {
  entry.CalcInfoHash(key);
  return LowerHex(entry.info_hash.ToBytes());
}

TEST_F(IdentityTest, InfoHashesAreTheVectors) {
  VavoFileEntry no_hash = GoldenEntry("file");
  no_hash.file_hash = EntryHash();
  const struct {
    const char* vector;
    VavoFileEntry entry;
    std::shared_ptr<FolderKey> key;
  } cases[] = {
      {"info.v1.file", GoldenEntry("file"), v1_key_},
      {"info.v1.file_no_hash", no_hash, v1_key_},
      {"info.v1.folder", GoldenEntry("folder"), v1_key_},
      {"info.v1.symlink", GoldenEntry("symlink"), v1_key_},
      {"info.v1.empty", GoldenEntry("empty"), v1_key_},
      {"info.v4.file", GoldenEntry("file"), KeyOfSecret("G")},
      {"info.v3.file", GoldenEntry("file"), encrypted_key_},
  };
  for (const auto& c : cases) EXPECT_EQ(InfoHashOf(c.entry, *c.key), vectors_[c.vector]) << c.vector;
}

TEST_F(IdentityTest, AFolderAndAFileAtOnePathDiffer) {
  VavoFileEntry folder = GoldenEntry("file");
  folder.type = EntryType::kFolder;
  EXPECT_NE(InfoHashOf(folder, *v1_key_), InfoHashOf(GoldenEntry("file"), *v1_key_));
}

TEST_F(IdentityTest, AReceivedFileOfSizeZeroHashesAsAnEmptyFile) {
  VavoFileEntry file = GoldenEntry("empty");
  file.type = EntryType::kFile;
  BencodedDict dict;
  file.ToPeerDict(dict, false, *v1_key_);
  VavoFileEntry read = VavoFileEntry::ConstructFromPeerDict(*v1_key_, "/r", dict, PosixAclMode::kIds, '/');
  EXPECT_EQ(LowerHex(read.info_hash.ToBytes()), vectors_["info.v1.empty"]);
}

TEST_F(IdentityTest, AStorageDeviceHashesTheNamesItReceived) {
  std::shared_ptr<FolderKey> storage_key = KeyOfSecret("F");
  BencodedDict dict;
  GoldenEntry("file").ToPeerDict(dict, true, *encrypted_key_);
  VavoFileEntry stored =
      VavoFileEntry::ConstructFromPeerDict(*storage_key, "/r", dict, PosixAclMode::kIds, '/');
  EXPECT_EQ(LowerHex(stored.info_hash.ToBytes()), vectors_["info.v3.file"]);

  // Without a received part it cannot encipher the names: the hash stays.
  ScopedLogMask mask(2);
  CaptureLog log;
  VavoFileEntry entry = GoldenEntry("file");
  entry.info_hash.Assign(ByteVector(20, 9));
  entry.CalcInfoHash(*storage_key);
  EXPECT_EQ(entry.info_hash.ToBytes(), ByteVector(20, 9));
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("Won't try to calc info hash for entry \"docs/a.txt\": secret can't encrypt"));
}

TEST_F(IdentityTest, NewContentChangesTheHashAndMarksTheTree) {
  VavoFileEntryTree tree(TestHashProvider(), '/');
  tree.CreateRoot("/r");
  tree.AddEntry(GoldenEntry("folder"));
  VavoFileEntry file = GoldenEntry("file");
  file.file_hash = EntryHash();
  VavoFileEntry* added = tree.AddEntry(file);
  ASSERT_NE(added, nullptr);
  added->node->ClearHashDirty();
  added->SetFlag(VavoFileEntry::kChanged, false);

  added->SetContent(*v1_key_, ByteVector(20, 0xab), 1000, 1);
  EXPECT_EQ(LowerHex(added->info_hash.ToBytes()), vectors_["info.v1.file"]);
  EXPECT_EQ(added->size, 1000);
  EXPECT_EQ(added->total_pieces, 1u);
  EXPECT_TRUE(added->HasFlag(VavoFileEntry::kChanged));
  EXPECT_TRUE(added->node->IsHashDirty());
}

TEST_F(IdentityTest, DigestsOfMainAreTheVectors) {
  VavoFileEntry file = GoldenEntry("file");
  EXPECT_EQ(LowerHex(file.DigestMainDict(KeyOfSecret("G")->GetHashProvider())),
            vectors_["digest.v4.file.plain"]);
  EXPECT_EQ(
      LowerHex(file.DigestEncryptedMainDict(*encrypted_key_->GetSecret(), encrypted_key_->GetHashProvider())),
      vectors_["digest.v3.file.encrypted"]);
}

TEST_F(IdentityTest, TheEncryptedPathIsOneChain) {
  VavoFileEntry entry = FreeEntryAt(
      EntryType::kFile, {"Documents", "Q3 report.pdf", "\xc3\xa9t\xc3\xa9 \xe2\x98\x83"}, 1, 0, 0);
  TokenVector path;
  entry.GetEncryptedPath(path, *encrypted_key_->GetSecret());
  EXPECT_EQ(path.tokens, (std::vector<std::string>{vectors_["name.chain.0"], vectors_["name.chain.1"],
                                                   vectors_["name.chain.2"]}));
}

// Two versions of docs/a.txt; each row changes what it names on top of the
// golden file, and says which of the two wins.
struct Version {
  int64_t time = 1700000000;
  int64_t otime = 7;
  uint8_t owner = 0x21;
  size_t hash_size = 20;
  uint8_t write_times = VavoFileEntry::kOwnerWriteTimesUnset;
  EntryType type = EntryType::kFile;
};

VavoFileEntry Make(const Version& v) {
  VavoFileEntry entry = GoldenEntry("file");
  entry.time = v.time;
  entry.otime = v.otime;
  entry.owner = PeerOf(v.owner);
  entry.file_hash.Assign(ByteVector(v.hash_size, 0xab));
  entry.owner_write_times = v.write_times;
  entry.type = v.type;
  return entry;
}

TEST_F(IdentityTest, TheVersionOrder) {
  const struct {
    const char* what;
    Version a;
    Version b;
    bool a_wins;
  } cases[] = {
      {"same owner: the larger stamp, whatever the time",
       {.time = 10, .otime = 9},
       {.time = 20, .otime = 8},
       true},
      {"same owner, stamps compared unsigned", {.otime = -1}, {.otime = 8}, true},
      {"same owner, one unstamped: the later time",
       {.time = 10, .otime = 0},
       {.time = 20, .otime = 8},
       false},
      {"same owner, equal stamps: the later time", {.time = 30, .otime = 8}, {.time = 20, .otime = 8}, true},
      {"same owner, same time: SHA-1 over none", {}, {.hash_size = 0}, true},
      {"same owner, unstamped, same time: SHA-1 over none", {.otime = 0}, {.otime = 0, .hash_size = 0}, true},
      {"same owner, same time: SHA-256 over SHA-1", {.hash_size = 32}, {}, true},
      {"same owner, one unstamped, same time: the hashed one", {.otime = 0, .hash_size = 0}, {}, false},
      {"other owners: the later time",
       {.time = 30, .otime = 1},
       {.time = 20, .otime = 9, .owner = 0x22},
       true},
      {"other owners, same time: SHA-256 over SHA-1", {.hash_size = 32}, {.owner = 0x22}, true},
      {"other owners, same time: SHA-1 over none", {.hash_size = 0}, {.owner = 0x22}, false},
      {"other owners, no content: the one keeping owner times",
       {.time = 10, .hash_size = 0, .write_times = 2, .type = EntryType::kFolder},
       {.time = 20, .owner = 0x22, .hash_size = 0, .write_times = 1, .type = EntryType::kFolder},
       true},
      {"other owners, owner times but one is a file: the later time",
       {.time = 10, .hash_size = 0, .write_times = 2, .type = EntryType::kFolder},
       {.time = 20, .owner = 0x22, .hash_size = 0, .write_times = 1},
       false},
  };
  for (const auto& c : cases) {
    VavoFileEntry a = Make(c.a);
    VavoFileEntry b = Make(c.b);
    EXPECT_EQ(a.IsNewerThan(b, *v1_key_, false), c.a_wins) << c.what;
    EXPECT_EQ(b.IsNewerThan(a, *v1_key_, false), !c.a_wins) << c.what;
  }
}

TEST_F(IdentityTest, TiesAreBrokenByTheDigestOfTheChosenForm) {
  VavoFileEntry a = GoldenEntry("file");
  EXPECT_FALSE(a.IsNewerThan(GoldenEntry("file"), *v1_key_, false));
  EXPECT_FALSE(a.IsNewerThan(GoldenEntry("file"), *encrypted_key_, true));

  VavoFileEntry b = GoldenEntry("file");
  b.perm = 0600;
  const HashProvider& hashes = encrypted_key_->GetHashProvider();
  const VavoSecret& secret = *encrypted_key_->GetSecret();
  for (bool encrypted : {false, true}) {
    ByteVector da = encrypted ? a.DigestEncryptedMainDict(secret, hashes) : a.DigestMainDict(hashes);
    ByteVector db = encrypted ? b.DigestEncryptedMainDict(secret, hashes) : b.DigestMainDict(hashes);
    bool a_greater = std::lexicographical_compare(db.begin(), db.end(), da.begin(), da.end());
    EXPECT_EQ(a.IsNewerThan(b, *encrypted_key_, encrypted), a_greater) << encrypted;
    EXPECT_EQ(b.IsNewerThan(a, *encrypted_key_, encrypted), !a_greater) << encrypted;
  }
}

}  // namespace

}  // namespace zuza
