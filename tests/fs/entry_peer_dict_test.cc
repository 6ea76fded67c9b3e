#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vavo_secret.h"
#include "fs/entry_vectors.h"
#include "util/benc_dict.h"
#include "util/benc_list.h"
#include "util/bencoding.h"
#include "util/clock_cache.h"

namespace {

constexpr int64_t kNow = 1700001000;
const char* const kGoldenEntries[] = {"file", "folder", "symlink", "empty"};

class PeerDictTest : public ::testing::Test {
 protected:
  PeerDictTest() : saved_now_(CachedWallClockSeconds.exchange(kNow)) {}
  ~PeerDictTest() override { CachedWallClockSeconds = saved_now_; }

  int64_t saved_now_;

  std::shared_ptr<FolderKey> plain_key_ = SecretKey();
  std::shared_ptr<FolderKey> encrypted_key_ = KeyOfSecret("D");
  std::map<std::string, std::string> vectors_ = LoadEntryVectors();
};

ByteVector PeerDictBytes(const VavoFileEntry& entry, bool encrypt, const FolderKey& key) {
  BencodedDict dict;
  entry.ToPeerDict(dict, encrypt, key);
  return dict.Encode();
}

BencodedDict MainOf(const VavoFileEntry& entry) {
  BencodedDict main;
  entry.ToDict(main, false, nullptr);
  return main;
}

std::vector<std::string> KeysOf(const BencodedDict& dict) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.push_back(key);
  return keys;
}

TEST_F(PeerDictTest, TheWriterGivesTheVectors) {
  for (const char* name : kGoldenEntries) {
    VavoFileEntry entry = GoldenEntry(name);
    std::string prefix = std::string("peer.") + name;
    EXPECT_EQ(LowerHex(PeerDictBytes(entry, false, *plain_key_)), vectors_[prefix + ".plain"]) << name;
    EXPECT_EQ(LowerHex(PeerDictBytes(entry, true, *encrypted_key_)), vectors_[prefix + ".encrypted"]) << name;
    // The encrypted part is made afresh each time, and must not vary.
    EXPECT_EQ(PeerDictBytes(entry, true, *encrypted_key_), PeerDictBytes(entry, true, *encrypted_key_))
        << name;
  }
}

TEST_F(PeerDictTest, APlainFolderCarriesOnlyItsKeys) {
  VavoFileEntry folder = FreeEntryAt(EntryType::kFolder, {"f"}, kNow, 0, 0);
  BencodedDict dict;
  folder.ToPeerDict(dict, false, *plain_key_);
  EXPECT_EQ(KeysOf(dict), std::vector<std::string>{"main"});
  EXPECT_EQ(KeysOf(*dict.GetDictConst("main")),
            (std::vector<std::string>{"path", "perm", "state", "time", "type"}));
}

TEST_F(PeerDictTest, StoredKeysWinOverTheEntrysOwn) {
  VavoFileEntry entry = GoldenEntry("folder");
  BencodedDict stored;
  stored.SetInt("perm", 1);
  stored.SetStringObj("future", "kept");
  entry.GetOrCreateExtra().passthrough = stored.Encode();
  BencodedDict main = MainOf(entry);
  EXPECT_EQ(main.GetInt("perm"), 1);
  EXPECT_EQ(main.GetString("future"), "kept");

  // In the encrypted form they travel inside the encrypted part.
  BencodedDict encrypted;
  entry.ToDictWithKey(encrypted, true, *encrypted_key_);
  EXPECT_EQ(encrypted.Find("future"), nullptr);
  EXPECT_EQ(encrypted.GetInt("perm"), 420);
}

TEST_F(PeerDictTest, AnEntryHoldingAReceivedPartSendsItWithoutItsTimes) {
  VavoFileEntry entry = GoldenEntry("file");
  entry.GetOrCreateExtra().epart = ByteVector(40, 0x77);
  BencodedDict main = MainOf(entry);
  EXPECT_EQ(main.GetBytes("epart"), ByteVector(40, 0x77));
  EXPECT_EQ(main.Find("mtime"), nullptr);
  EXPECT_EQ(main.Find("ctime"), nullptr);
}

TEST_F(PeerDictTest, WithoutAContentKeyTheEncryptedFormHasEmptyNamesAndNoPart) {
  VavoFileEntry entry = GoldenEntry("file");
  for (const char* name : {"F", "G"}) {
    BencodedDict main;
    entry.ToDictWithKey(main, true, *KeyOfSecret(name));
    EXPECT_EQ(main.Find("epart"), nullptr) << name;
    const BencodedList* path = main.GetListConst("path");
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->Size(), 2u);
    EXPECT_EQ(path->GetString(0), "") << name;
  }
}

}  // namespace
