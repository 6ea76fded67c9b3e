#include "entries/vavo_file_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry_ref.h"
#include "identity/scoped_local_peer_id.h"
#include "permissions/fs_acl_posix.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/fixed_bytes.h"
#include "support/heap_in_use.h"
#include "support/scoped_log_mask.h"
#include "support/test_now.h"

namespace zuza {

namespace {

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() { CachedWallClockSeconds = kNow; }

  FakeClock clock_;
  ScopedLocalPeerId local_{PeerOf(0x20)};
  std::shared_ptr<FolderKey> key_ = SecretKey();
};

using EntryDeathTest = EntryTest;

VavoFileEntry FreeEntry(EntryType type, const char* path = "a/b") {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = type;
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

TEST_F(EntryTest, ADefaultEntryIsInvalidAndSelected) {
  VavoFileEntry entry;
  EXPECT_EQ(entry.state, EntryState::kInvalid);
  EXPECT_EQ(entry.type, EntryType::kUnknown);
  EXPECT_EQ(entry.flags, 0xCu);
  EXPECT_EQ(entry.time, kNow);
  EXPECT_EQ(entry.otime, 0);
  EXPECT_EQ(entry.mtime, -1);
  EXPECT_EQ(entry.GetRMTime(), -1);
  EXPECT_EQ(entry.ctime, -1);
  EXPECT_EQ(entry.GetRCTime(), -1);
  EXPECT_EQ(entry.serial, -1);
  EXPECT_EQ(entry.GetPhExt(), ".zelv");
  EXPECT_TRUE(entry.IsDefaultPhExt());
  EXPECT_FALSE(entry.owner.IsSet());
  EXPECT_TRUE(entry.info_hash.IsEmpty());
  EXPECT_EQ(entry.GetExtra(), nullptr);
}

TEST_F(EntryTest, AnEntryMadeWithAKeyIsCreatedAndOwnedByTheKey) {
  VavoFileEntry local(nullptr, *key_, EntryType::kFolder);
  EXPECT_EQ(local.state, EntryState::kCreated);
  EXPECT_EQ(local.type, EntryType::kFolder);
  EXPECT_EQ(local.owner, PeerOf(0x20));
  EXPECT_EQ(local.GetUserBytes(), ByteVector(32, 0));

  ByteVector user_key(32, 0x5a);
  ManagedKeyDouble managed(ByteVector(20, 0x11), user_key, PeerOf(0x21));
  VavoFileEntry entry(nullptr, managed, EntryType::kFile);
  EXPECT_EQ(entry.owner, PeerOf(0x21));
  EXPECT_EQ(entry.GetUserBytes(), user_key);
  EXPECT_TRUE(entry.IsOwner(managed));
  EXPECT_FALSE(entry.IsOwner(*key_));
}

TEST_F(EntryTest, OwnersChangeOnlyWhenTheyDiffer) {
  VavoFileEntry entry(nullptr, *key_, EntryType::kFile);
  entry.SetFlag(VavoFileEntry::kChanged, false);
  entry.SetOwnerFromKey(*key_);
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kChanged));

  ManagedKeyDouble managed(ByteVector(20, 0x11), ByteVector(32, 1), PeerOf(0x20));
  entry.SetOwnerFromKey(managed);
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged)) << "same owner, another user";
  EXPECT_EQ(entry.GetUserBytes(), ByteVector(32, 1));

  entry.SetOwnerAndUser(PeerOf(0x30), {});
  EXPECT_EQ(entry.owner, PeerOf(0x30));
  EXPECT_EQ(entry.GetUserBytes(), ByteVector(32, 0));
  ByteVector user(32, 7);
  entry.SetOwnerAndUser(PeerOf(0x31), user);
  EXPECT_EQ(entry.GetUserBytes(), user);
}

TEST_F(EntryDeathTest, UserKeysOfAnotherLengthStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VavoFileEntry entry;
  ManagedKeyDouble managed(ByteVector(20, 0x11), ByteVector(16, 1), PeerOf(0x21));
  EXPECT_DEATH(entry.SetOwnerFromKey(managed), "assert failed");
  ByteVector user(31, 1);
  EXPECT_DEATH(entry.SetOwnerAndUser(PeerOf(0x21), user), "assert failed");
}

TEST_F(EntryTest, ALocalChangeSortsAfterTheVersionItReplaces) {
  struct Case {
    const char* what;
    PeerID owner;
    int64_t time;
    int64_t expected;
  };
  const Case cases[] = {
      {"another device, 10 s ahead", PeerOf(0x33), kNow + 10, kNow + 11},
      {"another device, now", PeerOf(0x33), kNow, kNow + 1},
      {"another device, behind", PeerOf(0x33), kNow - 10, kNow},
      {"this device, 10 s ahead", PeerOf(0x20), kNow + 10, kNow},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry;
    entry.owner = c.owner;
    entry.time = c.time;
    EXPECT_EQ(entry.NextVersionTime(*key_), c.expected) << c.what;
    entry.MarkCreated(*key_);
    EXPECT_EQ(entry.time, c.expected) << c.what;
    EXPECT_EQ(entry.state, EntryState::kCreated);
    EXPECT_EQ(entry.owner, PeerOf(0x20)) << c.what;
  }
}

TEST_F(EntryTest, SettersSetChangedUnlessTheySaySo) {
  struct Case {
    const char* what;
    void (*change)(VavoFileEntry&);
    bool changed;
  };
  const Case cases[] = {
      {"same time", [](VavoFileEntry& e) { e.SetTime(e.time); }, false},
      {"new time", [](VavoFileEntry& e) { e.SetTime(e.time + 1); }, true},
      {"same mtime", [](VavoFileEntry& e) { e.SetMTime(e.mtime); }, true},
      {"ctime", [](VavoFileEntry& e) { e.SetCTime(5); }, true},
      {"perm", [](VavoFileEntry& e) { e.SetPerm(0644); }, true},
      {"otime", [](VavoFileEntry& e) { e.StampOtime(9); }, true},
      {"dl_failed", [](VavoFileEntry& e) { e.SetDlFailed(true); }, false},
      {"direct_transfer", [](VavoFileEntry& e) { e.SetDirectTransfer(true); }, false},
      {"same suffix_on_stream", [](VavoFileEntry& e) { e.SetSuffixOnStream(false); }, false},
      {"suffix_on_stream", [](VavoFileEntry& e) { e.SetSuffixOnStream(true); }, true},
      {"same fs error", [](VavoFileEntry& e) { e.SetFsErrorType(0); }, false},
      {"fs error", [](VavoFileEntry& e) { e.SetFsErrorType(kFsErrorAcl); }, true},
      {"same ph_ext", [](VavoFileEntry& e) { e.SetPhExt(".zelv"); }, false},
      {"ph_ext", [](VavoFileEntry& e) { e.SetPhExt(".zelvd"); }, true},
      {"update ph_ext", [](VavoFileEntry& e) { e.UpdatePhExt(); }, false},
      {"same select children", [](VavoFileEntry& e) { e.SetSelectChildrenForDownload(false); }, false},
      {"select children", [](VavoFileEntry& e) { e.SetSelectChildrenForDownload(true); }, true},
      {"file id",
       [](VavoFileEntry& e) {
         e.SetFileId({1, 2});
       },
       false},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry;
    entry.SetFlag(VavoFileEntry::kChanged, false);
    c.change(entry);
    EXPECT_EQ(entry.HasFlag(VavoFileEntry::kChanged), c.changed) << c.what;
  }
}

TEST_F(EntryTest, SettersStoreTheirValues) {
  VavoFileEntry entry;
  entry.StampOtime(42);
  EXPECT_EQ(entry.otime, 42);
  EXPECT_EQ(entry.SetFsErrorType(kFsErrorAccessDenied), 0);
  EXPECT_EQ(entry.SetFsErrorType(kFsErrorLocked), kFsErrorAccessDenied);
  EXPECT_TRUE(entry.HasFsErrorType(kFsErrorLocked | kFsErrorAcl));
  EXPECT_FALSE(entry.HasFsErrorType(kFsErrorAcl));
  entry.SetPhExt(".123456");
  EXPECT_EQ(entry.GetPhExt(), ".123456");
  entry.SetPhExt(".z");
  EXPECT_EQ(entry.GetPhExt(), ".z") << "a shorter extension leaves nothing of the longer one";
  EXPECT_FALSE(entry.IsDefaultPhExt());
  EXPECT_EQ(entry.AppendPhExt("name"), "name.z");
  entry.UpdatePhExt();
  EXPECT_EQ(entry.GetPhExt(), ".zelv");

  VavoFileEntry other;
  other.SetSelectChildrenForDownload(true);
  entry.CopySelectChildren(other);
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kSelectChildrenForDl));
}

TEST_F(EntryDeathTest, AnOverlongPlaceholderExtensionStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VavoFileEntry entry;
  EXPECT_DEATH(entry.SetPhExt(".1234567"), "assert failed");
}

TEST_F(EntryTest, FileIdsOfStreamsStay) {
  for (EntryType type : {EntryType::kFile, EntryType::kFolder, EntryType::kStream}) {
    VavoFileEntry entry;
    entry.type = type;
    entry.SetFileId({3, 4});
    entry.ResetFileId();
    EXPECT_EQ(entry.file_id.IsSet(), type == EntryType::kStream) << static_cast<int>(type);
  }
}

TEST_F(EntryTest, SelectionAndPlaceholdersExcludeEachOther) {
  VavoFileEntry entry;
  entry.SetFlag(VavoFileEntry::kSelectedForDl, false);
  entry.SetFlag(VavoFileEntry::kPlaceholder | VavoFileEntry::kPendingDiskOperation, true);
  entry.SetSelectedForDownload(true);
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPlaceholder));
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPendingDiskOperation));

  // The placeholder flag goes even when the entry was selected already.
  entry.SetFlag(VavoFileEntry::kPlaceholder, true);
  entry.SetSelectedForDownload(true);
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPlaceholder));

  entry.SetSelectChildrenForDownload(true);
  entry.SetSelectedForDownload(false);
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kSelectedForDl));
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kSelectChildrenForDl));

  // A selected entry becoming a placeholder is inconsistent: reported, then
  // deselected.
  entry.SetSelectedForDownload(true);
  entry.SetSelectChildrenForDownload(true);
  CaptureLog log;
  entry.SetPlaceholder(true);
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kPlaceholder));
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kSelectedForDl));
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kSelectChildrenForDl));
}

TEST_F(EntryTest, UnignoringAnItemWithoutContentSchedulesADiskOperation) {
  struct Case {
    const char* what;
    EntryType type;
    int64_t size;
    EntryState state;
    bool pending;
  };
  const Case cases[] = {
      {"created folder", EntryType::kFolder, 0, EntryState::kCreated, true},
      {"created empty file", EntryType::kEmpty, 0, EntryState::kCreated, true},
      {"file with content", EntryType::kFile, 10, EntryState::kCreated, false},
      {"deleted folder", EntryType::kFolder, 0, EntryState::kDeleted, false},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry;
    entry.type = c.type;
    entry.size = c.size;
    entry.state = c.state;
    entry.SetIgnored(true);
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kIgnored));
    entry.SetFlag(VavoFileEntry::kChanged, false);
    entry.SetIgnored(false);
    EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kIgnored));
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged)) << c.what;
    EXPECT_EQ(entry.HasFlag(VavoFileEntry::kPendingDiskOperation), c.pending) << c.what;
  }
}

TEST_F(EntryTest, LocalDataOfFreeStandingEntries) {
  struct Case {
    const char* what;
    EntryType type;
    int64_t size;
    uint32_t total;
    uint32_t have;
    uint32_t flags;
    bool expected;
  };
  const uint32_t kSelected = VavoFileEntry::kSelectedForDl;
  const uint32_t kExists = VavoFileEntry::kExistsOnDisk;
  const Case cases[] = {
      {"selected file, all pieces", EntryType::kFile, 10, 4, 4, kSelected, true},
      {"selected file, no pieces known", EntryType::kFile, 10, 0, 0, kSelected, false},
      {"selected file, some pieces", EntryType::kFile, 10, 4, 3, kSelected, false},
      {"unselected file, all pieces", EntryType::kFile, 10, 4, 4, 0, true},
      {"selected folder on disk", EntryType::kFolder, 0, 0, 0, kSelected | kExists, true},
      {"selected folder not on disk", EntryType::kFolder, 0, 0, 0, kSelected, false},
      {"unselected folder on disk", EntryType::kFolder, 0, 0, 0, kExists, false},
      {"placeholder of an empty file", EntryType::kEmpty, 0, 0, 0, VavoFileEntry::kPlaceholder | kExists,
       false},
      {"selected empty file of size 0", EntryType::kFile, 0, 0, 0, kSelected | kExists, true},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry = FreeEntry(c.type);
    entry.size = c.size;
    entry.total_pieces = c.total;
    entry.have_pieces = c.have;
    entry.flags = c.flags;
    EXPECT_EQ(entry.HasLocalData(), c.expected) << c.what;
    entry.SetFlag(VavoFileEntry::kIgnored, true);
    EXPECT_FALSE(entry.IsPresentLocally(true)) << c.what;
    entry.SetFlag(VavoFileEntry::kIgnored, false);
    EXPECT_EQ(entry.IsPresentLocally(true), c.expected) << c.what;
  }
}

TEST_F(EntryTest, WantedForDownload) {
  struct Case {
    const char* what;
    EntryState state;
    uint32_t flags;
    bool wanted;
  };
  const uint32_t kSelected = VavoFileEntry::kSelectedForDl;
  const Case cases[] = {
      {"selected", EntryState::kCreated, kSelected, true},
      {"not selected", EntryState::kCreated, 0, false},
      {"deleted", EntryState::kDeleted, kSelected, false},
      {"invalidated", EntryState::kCreated, kSelected | VavoFileEntry::kInvalidated, false},
      {"ignored", EntryState::kCreated, kSelected | VavoFileEntry::kIgnored, false},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry = FreeEntry(EntryType::kFile);
    entry.state = c.state;
    entry.flags = c.flags;
    EXPECT_EQ(entry.IsWantedForDownload(), c.wanted) << c.what;
  }
}

TEST_F(EntryTest, StateAndTypeNames) {
  const std::pair<uint8_t, const char*> states[] = {
      {0, "invalid"}, {1, "created"}, {2, "deleted"}, {3, "unknown"}};
  const std::pair<uint8_t, const char*> types[] = {{0, "unknown"}, {1, "file"},  {2, "folder"},
                                                   {3, "symlink"}, {4, "empty"}, {5, "stream"},
                                                   {6, "unknown"}};
  VavoFileEntry entry;
  for (const auto& [value, name] : states) {
    entry.state = static_cast<EntryState>(value);
    EXPECT_STREQ(entry.GetStateName(), name);
  }
  for (const auto& [value, name] : types) {
    entry.type = static_cast<EntryType>(value);
    EXPECT_STREQ(entry.GetTypeName(), name);
  }
}

TEST_F(EntryTest, OwnerWriteTimesDefaultToWhetherThereIsAnEtag) {
  struct Case {
    uint8_t owner_write_times;
    const char* etag;
    bool uses;
  };
  const Case cases[] = {
      {VavoFileEntry::kOwnerWriteTimesUnset, "", true},
      {VavoFileEntry::kOwnerWriteTimesUnset, "e", false},
      {VavoFileEntry::kOwnerWriteTimesNo, "", false},
      {VavoFileEntry::kOwnerWriteTimesYes, "e", true},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry;
    entry.owner_write_times = c.owner_write_times;
    if (*c.etag) entry.GetOrCreateExtra().etag = c.etag;
    EXPECT_EQ(entry.UsesOwnerWriteTimes(), c.uses) << int{c.owner_write_times} << c.etag;
    EXPECT_EQ(entry.HasEtag(), *c.etag != '\0');
  }
}

TEST_F(EntryTest, RealTimesFallBackToTheWantedOnes) {
  VavoFileEntry entry;
  entry.mtime = 100;
  entry.ctime = 50;
  EXPECT_EQ(entry.GetRealMTime(), 100);
  EXPECT_EQ(entry.GetRealCTime(), 50);
  entry.SetRMTime(102);
  entry.SetRCTime(52);
  EXPECT_EQ(entry.GetRealMTime(), 102);
  EXPECT_EQ(entry.GetRealCTime(), 52);
}

// The user key, disk times and placeholder extension share one record that
// goes once all of them are back at their defaults, and the signature beside
// them is the entry's own: putting one back must leave the others as they
// were.
TEST_F(EntryTest, AFieldPutBackToItsDefaultLeavesTheOthers) {
  using E = VavoFileEntry;
  const struct {
    const char* name;
    void (*set)(E&);
    void (*reset)(E&);
    std::string (*probe)(const E&);
    const char* fallback;
  } fields[] = {
      {"user", [](E& e) { e.SetUser(FilledBytes<E::kUserKeySize>(0x55)); },
       [](E& e) { e.SetUser(FilledBytes<E::kUserKeySize>(0)); },
       [](const E& e) { return e.GetUserBytes().ToString(); }, nullptr},
      {"sig", [](E& e) { e.SetSig(FilledBytes<E::kSignatureSize>(0x77)); },
       [](E& e) { e.SetSig(FilledBytes<E::kSignatureSize>(0)); },
       [](const E& e) {
         return ByteVector(e.GetSig().data(), e.GetSig().size()).ToString() + (e.HasSig() ? "+" : "-");
       },
       nullptr},
      {"rmtime", [](E& e) { e.SetRMTime(0); }, [](E& e) { e.SetRMTime(-1); },
       [](const E& e) { return std::to_string(e.GetRMTime()) + "/" + std::to_string(e.GetRealMTime()); },
       "-1/100"},
      {"rctime", [](E& e) { e.SetRCTime(1600000000); }, [](E& e) { e.SetRCTime(-1); },
       [](const E& e) { return std::to_string(e.GetRCTime()) + "/" + std::to_string(e.GetRealCTime()); },
       "-1/50"},
      {"ph_ext", [](E& e) { e.SetPhExt(".zelvd"); }, [](E& e) { e.SetPhExt(".zelv"); },
       [](const E& e) { return e.GetPhExt(); }, ".zelv"},
  };
  auto fresh = [] {
    VavoFileEntry entry;
    entry.mtime = 100;
    entry.ctime = 50;
    return entry;
  };
  const VavoFileEntry defaults = fresh();
  VavoFileEntry full = fresh();
  for (const auto& field : fields) field.set(full);
  for (const auto& field : fields) {
    ASSERT_NE(field.probe(full), field.probe(defaults)) << field.name;
    if (field.fallback) {
      EXPECT_EQ(field.probe(defaults), field.fallback) << field.name;
    }
  }

  // Every field of entry reads as in `one_source` for the field `one`, as in
  // `others_source` for the rest.
  auto expect = [&](const VavoFileEntry& entry, const auto& one, const VavoFileEntry& one_source,
                    const VavoFileEntry& others_source, const std::string& when) {
    for (const auto& field : fields) {
      const VavoFileEntry& expected = &field == &one ? one_source : others_source;
      EXPECT_EQ(field.probe(entry), field.probe(expected)) << when << ": " << field.name;
    }
  };
  for (const auto& one : fields) {
    VavoFileEntry entry = fresh();
    for (const auto& field : fields) field.set(entry);
    one.reset(entry);
    expect(entry, one, defaults, full, std::string("after resetting ") + one.name);
    // Set again after the others went: nothing of the old values is left.
    for (const auto& field : fields) field.reset(entry);
    one.set(entry);
    expect(entry, one, full, defaults, std::string("after setting ") + one.name + " alone");
  }
}

// Every version of a folder whose key signs carries a signature, so a tree
// holds one per item: a signed entry that keeps every other default takes
// no heap for it, and its copies none either.
TEST_F(EntryTest, ASignatureTakesNoHeapOfItsOwn) {
  VavoFileEntry unsigned_entry;
  unsigned_entry.time = 100;
  VavoFileEntry entry = unsigned_entry;
  const size_t before = HeapBytesInUse();
  entry.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x77));
  EXPECT_EQ(HeapBytesInUse(), before);
  ASSERT_TRUE(entry.HasSig());
  const auto heap_of_copy = [](const VavoFileEntry& source) {
    const size_t before_copy = HeapBytesInUse();
    const VavoFileEntry copy(source);
    EXPECT_EQ(copy.HasSig(), source.HasSig());
    return HeapBytesInUse() - before_copy;
  };
  EXPECT_EQ(heap_of_copy(entry), heap_of_copy(unsigned_entry));
}

// A free-standing entry: the stamps alone decide. The references to the
// entries of a tree, which also see them destroyed, are tested in
// vavo_file_entry_ref_test.cc.
TEST_F(EntryTest, AStampedReferenceStopsMatchingAChangedEntry) {
  VavoFileEntry entry;
  entry.serial = 7;
  entry.owner = PeerOf(0x44);
  VavoFileEntryRef ref(&entry);
  EXPECT_EQ(ref.Resolve(), &entry);
  EXPECT_TRUE(ref.IsValid());
  EXPECT_EQ(VavoFileEntryRef(ref).Get(), &entry);

  const std::pair<const char*, void (*)(VavoFileEntry&)> changes[] = {
      {"time", [](VavoFileEntry& e) { e.SetTime(e.time + 1); }},
      {"otime", [](VavoFileEntry& e) { e.StampOtime(3); }},
      {"owner", [](VavoFileEntry& e) { e.owner = PeerOf(0x45); }},
      {"serial", [](VavoFileEntry& e) { e.serial = 8; }},
  };
  for (const auto& [what, change] : changes) {
    VavoFileEntry changed = entry;
    changed.serial = entry.serial;
    VavoFileEntryRef taken(&changed);
    change(changed);
    EXPECT_EQ(taken.Resolve(), nullptr) << what;
    taken.Reset(&changed);
    EXPECT_EQ(taken.Resolve(), &changed) << what;
  }

  VavoFileEntryRef empty(nullptr);
  EXPECT_TRUE(empty.IsNull());
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.time, -1);
  EXPECT_EQ(empty.serial, -1);
}

TEST_F(EntryTest, ReferencesCompareBySerial) {
  VavoFileEntry a, b;
  a.serial = 1;
  b.serial = 2;
  b.time = a.time + 5;
  EXPECT_LT(VavoFileEntryRef(&a), VavoFileEntryRef(&b));
  VavoFileEntry a_again;
  a_again.serial = 1;
  EXPECT_EQ(VavoFileEntryRef(&a), VavoFileEntryRef(&a_again));
}

TEST_F(EntryTest, TheDumpIsEmptyWithoutDebugLogging) {
  VavoFileEntry entry = FreeEntry(EntryType::kFile);
  EXPECT_EQ(entry.DumpDict(), "");
  EXPECT_EQ(entry.GetAllFmt()->ToString(), "");
}

TEST_F(EntryTest, TheDumpHoldsTheEntry) {
  ScopedLogMask mask(2);
  VavoFileEntry entry = FreeEntry(EntryType::kFile, "a/b");
  entry.GetOrCreateLocation().root_path = std::make_shared<const std::string>("/data/f");
  entry.size = 10;
  entry.owner = PeerOf(0xab);
  entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
  std::string dump = entry.DumpDict();
  for (const char* part :
       {R"("path":"/data/f/a/b")", R"("name_on_disk":"b")", R"("size":10)", R"("state":1)", R"("type":1)",
        R"("flags":8204)", R"("exists_on_disk":true)", R"("placeholder":false)", R"("pvi":"pvi[NULL]")",
        R"("file_id":"0:0")", R"("ph_ext":".zelv")", R"("info_hash":"")", R"("fs_error_type":0)"}) {
    EXPECT_NE(dump.find(part), std::string::npos) << part << " in " << dump;
  }
  EXPECT_NE(dump.find("\"owner\":\"" + PeerOf(0xab).Format() + "\""), std::string::npos);
  EXPECT_EQ(dump.find("\"acl\""), std::string::npos);
  EXPECT_EQ(dump.find("\"etag\""), std::string::npos);
  EXPECT_LT(dump.find("\"ctime\""), dump.find("\"dl_failed\"")) << "keys are sorted";

  auto acl = std::make_unique<FSAclPosix>();
  acl->perm = 0644;
  acl->mode = PosixAclMode::kIds;
  AclMapInsert(entry.GetOrCreateExtra().acl, std::move(acl));
  entry.GetOrCreateExtra().etag = "tag";
  dump = entry.DumpDict();
  EXPECT_NE(dump.find(R"("acl":[{"gid":0,"gn":"","perm":420,"type":0,"uid":0,"un":""}])"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find(R"("etag":"tag")"), std::string::npos);
}

// The member names of a JSON object text, in the order written.
std::vector<std::string> MemberNames(const std::string& json) {
  std::vector<std::string> names;
  std::unique_ptr<BencJson> parsed = BencJson::FromText(json.data(), static_cast<ptrdiff_t>(json.size()));
  const BencodedDict* dict = parsed->Root().Size() == 1 ? parsed->Root().GetDict(0) : nullptr;
  if (!dict) return names;
  for (const auto& [key, value] : *dict) names.push_back(key);
  return names;
}

// The dump is written member by member, so nothing but this test keeps its
// keys in the order a dictionary keeps them: a text read back into a
// dictionary and written again must come out byte for byte the same, whatever
// the entry holds.
TEST_F(EntryTest, TheDumpIsTheJsonOfItsOwnDictionary) {
  ScopedLogMask mask(2);
  struct Case {
    const char* what;
    const char* path;
    bool acl_and_etag;
  };
  const Case cases[] = {
      {"plain", "a/b", false},
      {"escapes in the name", "d/q\"u\\o\x01te\ttab \xC3\xA9", false},
      {"acl and etag", "a/b", true},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry = FreeEntry(EntryType::kFile, c.path);
    entry.GetOrCreateLocation().root_path = std::make_shared<const std::string>("/data/f");
    entry.size = -3;
    entry.mtime = 1700000000123;
    entry.flags = 0xFFFFFFFFu;
    entry.fs_error_type = 0xFF;
    if (c.acl_and_etag) {
      auto acl = std::make_unique<FSAclPosix>();
      acl->perm = 0755;
      AclMapInsert(entry.GetOrCreateExtra().acl, std::move(acl));
      entry.GetOrCreateExtra().etag = "e\"t";
    }
    const std::string dump = entry.DumpDict();
    std::unique_ptr<BencJson> parsed = BencJson::FromText(dump.data(), static_cast<ptrdiff_t>(dump.size()));
    ASSERT_EQ(parsed->Root().Size(), 1u) << c.what << ": not one JSON value: " << dump;
    EXPECT_EQ(parsed->Root().ToJson(), "[" + dump + "]") << c.what;
  }
}

TEST_F(EntryTest, TheDumpNamesEveryMember) {
  ScopedLogMask mask(2);
  VavoFileEntry entry = FreeEntry(EntryType::kFile);
  const std::vector<std::string> expected = {"ctime",
                                             "dl_failed",
                                             "ever_had_remote_copy",
                                             "exists_on_disk",
                                             "file_hash",
                                             "file_id",
                                             "flags",
                                             "force_update",
                                             "fs_error_type",
                                             "has_remote_copy",
                                             "have_pieces",
                                             "ignored",
                                             "info_hash",
                                             "invalidated",
                                             "link_content",
                                             "mtime",
                                             "name_on_disk",
                                             "otime",
                                             "owner",
                                             "owner_write_times",
                                             "path",
                                             "pending_disk_operation",
                                             "perm",
                                             "ph_ext",
                                             "placeholder",
                                             "pvi",
                                             "rctime",
                                             "rmtime",
                                             "select_children_for_dl",
                                             "selected_for_dl",
                                             "size",
                                             "state",
                                             "time",
                                             "total_pieces",
                                             "type",
                                             "waiting_full_index_from_remote"};
  EXPECT_EQ(MemberNames(entry.DumpDict()), expected);
  auto acl = std::make_unique<FSAclPosix>();
  AclMapInsert(entry.GetOrCreateExtra().acl, std::move(acl));
  entry.GetOrCreateExtra().etag = "tag";
  std::vector<std::string> with_both = expected;
  with_both.insert(with_both.begin(), "acl");
  with_both.insert(with_both.begin() + 3, "etag");
  EXPECT_EQ(MemberNames(entry.DumpDict()), with_both);
}

}  // namespace

}  // namespace zuza
