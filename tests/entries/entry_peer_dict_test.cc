#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "entries/entry_extra.h"
#include "entries/entry_name_encryption.h"
#include "entries/entry_vectors.h"
#include "files/path_vector.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl_posix.h"
#include "platform/clock_cache.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/heap_in_use.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

// Later than every time in the vectors, so that a time the reader takes from
// the clock is told apart from one the entry carries.
constexpr int64_t kNowAfterTheVectors = 1700001000;
const char* const kGoldenEntries[] = {"file", "folder", "symlink", "empty"};

class PeerDictTest : public ::testing::Test {
 protected:
  PeerDictTest() : saved_now_(CachedWallClockSeconds.exchange(kNowAfterTheVectors)) {}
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

std::vector<std::string> DictKeys(const BencodedDict& dict) {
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
  VavoFileEntry folder = FreeEntryAt(EntryType::kFolder, {"f"}, kNowAfterTheVectors, 0, 0);
  BencodedDict dict;
  folder.ToPeerDict(dict, false, *plain_key_);
  EXPECT_EQ(DictKeys(dict), std::vector<std::string>{"main"});
  EXPECT_EQ(DictKeys(*dict.GetDictConst("main")),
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

VavoFileEntry Read(const BencodedDict& dict, const FolderKey& key, char separator = '/',
                   PosixAclMode mode = PosixAclMode::kIds) {
  return VavoFileEntry::ConstructFromPeerDict(key, "/root", dict, mode, separator);
}

BencodedDict PeerDictOf(const VavoFileEntry& entry, bool encrypt, const FolderKey& key) {
  BencodedDict dict;
  entry.ToPeerDict(dict, encrypt, key);
  return dict;
}

BencodedList NameList(const std::vector<std::string>& names) {
  BencodedList list;
  for (const std::string& name : names) list.AppendString(name.data(), ptrdiff_t(name.size()));
  return list;
}

void Replace(BencodedDict& dict, const char* key, BencEntity&& value) {
  dict.Remove(key);
  dict.Insert(key, std::move(value));
}

// An encrypted part as a writer would make it, around any plaintext.
ByteVector SealedPart(ByteVector plain, const VavoSecret& secret) {
  ByteVector key = secret.GetContentKey();
  ByteVector iv(16, 0);
  iv[0] = 1;
  AddPkcs7Padding(plain);
  AesCbcEncrypt(plain, key.data(), iv);
  ByteVector part(8, 0);
  part[0] = 1;
  part.Append(plain.data(), plain.size());
  return part;
}

TEST_F(PeerDictTest, EveryFormReadsBackToTheSameEntry) {
  for (const char* name : kGoldenEntries) {
    VavoFileEntry entry = GoldenEntry(name);
    for (bool encrypt : {false, true}) {
      const FolderKey& key = encrypt ? *encrypted_key_ : *plain_key_;
      BencodedDict sent = PeerDictOf(entry, encrypt, key);
      VavoFileEntry read = Read(sent, key);
      ASSERT_EQ(read.state, EntryState::kCreated) << name << encrypt;
      EXPECT_EQ(read.type, entry.type) << name << encrypt;
      EXPECT_EQ(read.GetPath(), entry.GetPath()) << name << encrypt;
      EXPECT_EQ(read.GetDiskPath(), "/root/" + entry.GetPath()) << name << encrypt;
      EXPECT_EQ(read.owner, entry.owner) << name << encrypt;
      EXPECT_EQ(read.GetLinkContent(), entry.GetLinkContent()) << name << encrypt;
      EXPECT_EQ(read.GetPhExt(), ".zelv") << name << encrypt;
      EXPECT_TRUE(!read.GetExtra() || read.GetExtra()->passthrough.empty()) << name << encrypt;
      EXPECT_FALSE(read.info_hash.IsEmpty()) << name << encrypt;
      EXPECT_EQ(PeerDictOf(read, encrypt, key).Encode(), sent.Encode()) << name << encrypt;
    }
  }
}

// A state sync holds every entry it received until its job is built, and
// the job a copy of it: the entries read under one root share it, and so do
// their copies, however long it is.
TEST_F(PeerDictTest, EntriesReadUnderOneRootAndTheirCopiesShareIt) {
  const BencodedDict dict = PeerDictOf(GoldenEntry("file"), false, *plain_key_);
  const std::string short_root = "/r";
  const std::string long_root = "/" + std::string(400, 'd');
  const auto heap_of_copy = [&](const std::string& root) {
    const VavoFileEntry read = VavoFileEntry::ConstructFromPeerDict(*plain_key_, root, dict, PosixAclMode::kIds, '/');
    const size_t before = HeapBytesInUse();
    const VavoFileEntry copy(read);
    const size_t held = HeapBytesInUse() - before;
    EXPECT_EQ(copy.GetDiskPath(), read.GetDiskPath());
    EXPECT_EQ(copy.GetRootDiskPath(), root);
    return held;
  };
  EXPECT_EQ(heap_of_copy(long_root), heap_of_copy(short_root));

  const auto heap_of_read = [&](const std::string& root) {
    const auto shared = std::make_shared<const std::string>(root);
    const size_t before = HeapBytesInUse();
    const VavoFileEntry read = VavoFileEntry::ConstructFromPeerDict(*plain_key_, shared, dict, PosixAclMode::kIds, '/');
    const size_t held = HeapBytesInUse() - before;
    EXPECT_EQ(read.GetDiskPath(), root + "/" + read.GetPath());
    return held;
  };
  EXPECT_EQ(heap_of_read(long_root), heap_of_read(short_root));
}

// The same entries, a million of them in a big state sync: a plain file
// read from a peer, and every copy of it, holds its location and path and
// no record of the fields such an entry never sets.
TEST_F(PeerDictTest, AFileReadFromAPeerHoldsItsLocationAndNoExtraRecord) {
  const BencodedDict dict = PeerDictOf(GoldenEntry("file"), false, *plain_key_);
  const auto root = std::make_shared<const std::string>("/r");
  // Names too long to be held inside their strings, so each copy shows.
  PathVector path(std::string(40, 'd') + "/" + std::string(40, 'f'));
  size_t before = HeapBytesInUse();
  const PathVector path_copy(path);
  const size_t path_heap = HeapBytesInUse() - before;

  VavoFileEntry read = VavoFileEntry::ConstructFromPeerDict(*plain_key_, root, dict, PosixAclMode::kIds, '/');
  read.GetOrCreateLocation().path = path;
  EXPECT_EQ(read.GetExtra(), nullptr);
  before = HeapBytesInUse();
  const VavoFileEntry copy(read);
  const size_t held = HeapBytesInUse() - before;
  EXPECT_EQ(copy.GetExtra(), nullptr);
  EXPECT_EQ(copy.GetDiskPath(), "/r/" + path_copy.ToString());
  // The slack covers the allocator's bookkeeping of the location's block.
  EXPECT_LE(held, sizeof(VavoFileEntry::Location) + path_heap + 32);
}

TEST_F(PeerDictTest, AnEmptyFileTravelsAsAFileOfSizeZero) {
  BencodedDict sent = PeerDictOf(GoldenEntry("empty"), false, *plain_key_);
  EXPECT_EQ(sent.GetDictConst("main")->GetInt("type"), 1);
  EXPECT_EQ(sent.GetDictConst("main")->GetInt64("size", -1), 0);
  EXPECT_EQ(Read(sent, *plain_key_).type, EntryType::kEmpty);
}

TEST_F(PeerDictTest, ADeviceWithoutTheKeyPassesTheEntryOnUnchanged) {
  for (const char* name : kGoldenEntries) {
    BencodedDict sent = PeerDictOf(GoldenEntry(name), true, *encrypted_key_);
    std::shared_ptr<FolderKey> storage_key = KeyOfSecret("F");
    VavoFileEntry stored = Read(sent, *storage_key);
    ASSERT_EQ(stored.state, EntryState::kCreated) << name;
    EXPECT_EQ(stored.GetExtra()->epart, sent.GetDictConst("main")->GetBytes("epart")) << name;
    EXPECT_EQ(stored.mtime, stored.time) << name;
    EXPECT_EQ(stored.ctime, stored.time) << name;
    EXPECT_EQ(PeerDictOf(stored, false, *storage_key).Encode(), sent.Encode()) << name;
  }
}

TEST_F(PeerDictTest, AFolderGetsTheCurrentTimeAsItsMTime) {
  VavoFileEntry read = Read(PeerDictOf(GoldenEntry("folder"), false, *plain_key_), *plain_key_);
  EXPECT_EQ(read.mtime, kNowAfterTheVectors);
  EXPECT_EQ(read.ctime, 1699000000);
}

TEST_F(PeerDictTest, KeysTheReaderDoesNotKnowTravelOn) {
  VavoFileEntry entry = GoldenEntry("empty");
  entry.type = EntryType::kFile;
  BencodedDict sent = PeerDictOf(entry, false, *plain_key_);
  sent.GetDict("main")->SetBytes("hash", ByteVector(20, 0xcd));
  sent.GetDict("main")->SetStringObj("future", "x");
  VavoFileEntry read = Read(sent, *plain_key_);
  ASSERT_EQ(read.state, EntryState::kCreated);
  EXPECT_EQ(read.type, EntryType::kEmpty);
  EXPECT_NE(read.GetExtra()->passthrough, ByteVector());
  EXPECT_EQ(PeerDictOf(read, false, *plain_key_).Encode(), sent.Encode());
}

// The reader takes the keys it knows out of "main" or of the decrypted part;
// what travels on is exactly the rest, whichever of the two held it, and the
// peer's own dictionary is left as it came.
TEST_F(PeerDictTest, OnlyTheKeysLeftUntakenTravelOn) {
  for (const char* name : kGoldenEntries) {
    for (bool encrypt : {false, true}) {
      const FolderKey& key = encrypt ? *encrypted_key_ : *plain_key_;
      VavoFileEntry entry = GoldenEntry(name);
      BencodedDict unknown;
      unknown.SetStringObj("future", "x");
      entry.GetOrCreateExtra().passthrough = unknown.Encode();
      const BencodedDict sent = PeerDictOf(entry, encrypt, key);
      const ByteVector sent_bytes = sent.Encode();
      VavoFileEntry read = Read(sent, key);
      ASSERT_EQ(read.state, EntryState::kCreated) << name << encrypt;
      EXPECT_EQ(read.GetExtra()->passthrough, unknown.Encode()) << name << encrypt;
      EXPECT_EQ(sent.Encode(), sent_bytes) << name << encrypt;
      EXPECT_EQ(PeerDictOf(read, encrypt, key).Encode(), sent_bytes) << name << encrypt;
    }
  }
}

TEST_F(PeerDictTest, SignaturesOfAnotherLengthAreIgnored) {
  for (size_t length : {63u, 64u, 65u}) {
    BencodedDict sent = PeerDictOf(GoldenEntry("folder"), false, *plain_key_);
    sent.SetBytes("sig", ByteVector(length, 0x44));
    VavoFileEntry read = Read(sent, *plain_key_);
    EXPECT_EQ(read.state, EntryState::kCreated) << length;
    EXPECT_EQ(read.GetSig()[0], length == 64 ? 0x44 : 0) << length;
  }
}

TEST_F(PeerDictTest, AclsAreReadWithTheFoldersMode) {
  VavoFileEntry entry = GoldenEntry("file");
  auto acl = std::make_unique<FSAclPosix>();
  acl->uid = 1000;
  acl->perm = 0640;
  entry.GetOrCreateExtra().acl[acl->GetType()] = std::move(acl);
  BencodedDict sent = PeerDictOf(entry, false, *plain_key_);
  VavoFileEntry read = Read(sent, *plain_key_);
  ASSERT_EQ(read.state, EntryState::kCreated);
  ASSERT_EQ(read.GetExtra()->acl.size(), 1u);
  EXPECT_EQ(PeerDictOf(read, false, *plain_key_).Encode(), sent.Encode());
  // By names, an ACL without them is not valid.
  EXPECT_EQ(Read(sent, *plain_key_, '/', PosixAclMode::kNames).state, EntryState::kInvalid);
}

TEST_F(PeerDictTest, BadDictionariesAreRefused) {
  const std::shared_ptr<VavoSecret> secret = encrypted_key_->GetSecret();
  using Change = void (*)(BencodedDict & outer, BencodedDict & main, const VavoSecret& secret);
  const struct {
    const char* what;
    bool encrypted;
    Change change;
  } cases[] = {
      {"no main", false, [](BencodedDict& outer, BencodedDict&, const VavoSecret&) { outer.Remove("main"); }},
      {"no path", false, [](BencodedDict&, BencodedDict& main, const VavoSecret&) { main.Remove("path"); }},
      {"a path that is no list", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { Replace(main, "path", IntValue(1)); }},
      {"an empty name", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "path", NameList({"a", ""}));
       }},
      {"a name that is no string", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         BencodedList list = NameList({"a"});
         list.AppendInt(5);
         Replace(main, "path", std::move(list));
       }},
      {"..", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "path", NameList({"..", "a"}));
       }},
      {".", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "path", NameList({"a", "."}));
       }},
      {"a name holding /", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "path", NameList({"a/../.."}));
       }},
      {"a name holding NUL", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "path", NameList({std::string("a\0b", 3)}));
       }},
      {"no time", false, [](BencodedDict&, BencodedDict& main, const VavoSecret&) { main.Remove("time"); }},
      {"no mtime of a file", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { main.Remove("mtime"); }},
      {"no owner of a stamped version", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { main.Remove("owner"); }},
      {"an owner of 19 bytes", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "owner", BencEntity::MakeString("x", 1));
       }},
      {"an owner that is no string", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { Replace(main, "owner", IntValue(7)); }},
      {"a user of 31 bytes", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         main.SetBytes("user", ByteVector(31, 1));
       }},
      {"a hash of 21 bytes", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "hash", BencEntity::MakeBytes(ByteVector(21, 1)));
       }},
      {"a size without pieces", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { main.Remove("npieces"); }},
      {"an ACL that is no dictionary", false,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { main.AddList("acl")->AppendInt(0); }},
      {"an encrypted part of 8 bytes", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "epart", BencEntity::MakeBytes(ByteVector(8, 1)));
       }},
      {"an encrypted part that is no string", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) { Replace(main, "epart", IntValue(1)); }},
      {"a ciphertext of part of a block", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "epart", BencEntity::MakeBytes(ByteVector(8 + 20, 1)));
       }},
      {"a part under another key", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         Replace(main, "epart", BencEntity::MakeBytes(ByteVector(8 + 32, 1)));
       }},
      {"a part holding no dictionary", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret& secret) {
         Replace(main, "epart", BencEntity::MakeBytes(SealedPart(ByteVector("le", 2), secret)));
       }},
      {"an enciphered name holding NUL", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret& secret) {
         ByteVector iv;
         Replace(main, "path", NameList({EncryptPathComponent(std::string("a\0b", 3), secret, iv)}));
       }},
      {"an enciphered name out of its chain", true,
       [](BencodedDict&, BencodedDict& main, const VavoSecret&) {
         BencodedList names = *main.GetListConst("path");
         names.RemoveAt(0);
         Replace(main, "path", std::move(names));
       }},
  };
  ScopedLogMask mask(2);
  for (const auto& c : cases) {
    const FolderKey& key = c.encrypted ? *encrypted_key_ : *plain_key_;
    BencodedDict sent = PeerDictOf(GoldenEntry("file"), c.encrypted, key);
    BencodedDict* main = sent.GetDict("main");
    c.change(sent, *main, *secret);
    CaptureLog log;
    EXPECT_EQ(Read(sent, key).state, EntryState::kInvalid) << c.what;
    EXPECT_EQ(log.Lines().size(), 1u) << c.what;
  }
}

TEST_F(PeerDictTest, NoNameLeavesTheRootOfAFolderSeparatedByBackslashes) {
  BencodedDict sent = PeerDictOf(GoldenEntry("folder"), false, *plain_key_);
  Replace(*sent.GetDict("main"), "path", NameList({"a", "b\\c"}));
  VavoFileEntry read = Read(sent, *plain_key_, '\\');
  ASSERT_EQ(read.state, EntryState::kCreated);
  EXPECT_EQ(read.GetName(), "b\\c");
  EXPECT_EQ(read.GetDiskName(), "b_c");

  Replace(*sent.GetDict("main"), "path", NameList({"..\\..", "c"}));
  EXPECT_EQ(Read(sent, *plain_key_, '\\').state, EntryState::kInvalid);
}

}  // namespace

}  // namespace zuza
