// The entry's record in the folder database: what it holds in which order,
// reading it back, and records that are damaged or were written by older
// versions.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/entry_fields.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/binary_serializer.h"
#include "permissions/fs_acl_posix.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fixtures.h"
#include "support/scoped_log_mask.h"
#include "support/test_now.h"

namespace zuza {

namespace {

using Tags = std::vector<int>;

Tags TagsOf(const ByteVector& record) {
  BinarySerializer reader;
  Tags tags;
  if (!reader.OpenRead(record)) return tags;
  uint8_t tag;
  while (reader.ParseNext(&tag)) tags.push_back(tag);
  return tags;
}

Tags Concat(Tags a, const Tags& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ByteVector PathRecord(const std::vector<std::string>& components) {
  ByteVector nested;
  BinarySerializer writer;
  writer.StartWrite(&nested);
  for (const std::string& component : components) writer.WriteString(1, component);
  return nested;
}

// Owner and group by name unless the names are left out.
ByteVector AclBytes(uint32_t perm, bool named = true) {
  FSAclPosix acl;
  acl.perm = perm;
  if (named) {
    acl.userName = "user";
    acl.groupName = "group";
  }
  return acl.ToBytes();
}

// What Construct gave.
struct Loaded {
  bool ok = false;
  VavoFileEntry entry;
  EntryHash node_hash;
  EntryHash encrypted_node_hash;
};

std::unique_ptr<Loaded> Load(const ByteVector& record, PosixAclMode mode = PosixAclMode::kIds) {
  auto loaded = std::make_unique<Loaded>();
  loaded->ok = loaded->entry.Construct(record, &loaded->node_hash, &loaded->encrypted_node_hash, mode);
  return loaded;
}

class EntryRecordTest : public ::testing::Test {
 protected:
  EntryRecordTest() {
    CachedWallClockSeconds = kNow;
    tree_.CreateRoot("/data/f");
    encrypted_tree_.CreateRoot("/data/f");
  }
  ~EntryRecordTest() override { CachedWallClockSeconds = saved_now_; }

  // The tree's entry at path, created, of the type.
  VavoFileEntry* Add(VavoFileEntryTree& tree, const char* path, EntryType type) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = tree.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  int64_t saved_now_ = CachedWallClockSeconds;
  VavoFileEntryTree tree_{TestHashProvider(), '/'};
  VavoFileEntryTree encrypted_tree_{TestHashProvider(), '/'};
};

// Every file this device downloads keeps the record of the version it put on
// disk: that record alone must not bring the entry's extra record with it,
// which is several times larger, for each of a million files.
TEST_F(EntryRecordTest, ARecordOfTheDiskTakesNoExtraRecordAndTravelsWithTheEntry) {
  VavoFileEntry* file = Add(tree_, "f", EntryType::kFile);
  ASSERT_EQ(file->GetExtra(), nullptr);
  file->SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, 12, 1600000000));
  EXPECT_EQ(file->GetExtra(), nullptr);
  EXPECT_EQ(file->GetPVInfo().ToString(), "pvi[type:1 s:12 mt:1600000000]");

  VavoFileEntry copy(*file);
  EXPECT_EQ(copy.GetPVInfo().ToString(), "pvi[type:1 s:12 mt:1600000000]");
  ByteVector record;
  file->Serialize(&record);
  std::unique_ptr<Loaded> loaded = Load(record);
  ASSERT_TRUE(loaded->ok);
  EXPECT_EQ(loaded->entry.GetPVInfo().ToString(), "pvi[type:1 s:12 mt:1600000000]");

  // A copy from an entry without one drops it.
  copy = VavoFileEntry();
  EXPECT_EQ(copy.GetPVInfo().type, EntryType::kUnknown);
  file->ResetPVInfo();
  EXPECT_EQ(file->GetPVInfo().type, EntryType::kUnknown);
  EXPECT_EQ(file->GetExtra(), nullptr);
}

TEST_F(EntryRecordTest, ItemsComeInTheirOrderAndOnlyWhenTheyHoldSomething) {
  VavoFileEntry* folder = Add(tree_, "a", EntryType::kFolder);
  ASSERT_EQ(folder->GetExtra(), nullptr);
  ByteVector record;
  folder->Serialize(&record);
  EXPECT_EQ(TagsOf(record),
            (Tags{2, 4, 3, 10, 16, 17, 49, 18, 19, 44, 46, 21, 22, 47, 48, 29, 32, 38, 43, 50}))
      << "a bare folder in the main tree";

  // Every optional item of a free-standing entry, after the items of its type.
  const Tags every_optional = {11, 31, 35, 12, 13, 14, 41, 42, 15, 16, 17, 49, 18, 19, 44, 46,
                               40, 20, 21, 22, 47, 48, 1,  36, 34, 32, 38, 43, 45, 50, 39};
  const struct {
    const char* what;
    EntryType type;
    int64_t size;
    Tags of_type;
  } cases[] = {
      {"file", EntryType::kFile, 1000, {6, 7, 8, 10}},   {"file of size 0", EntryType::kFile, 0, {6, 10}},
      {"empty file", EntryType::kEmpty, 0, {6, 10}},     {"stream", EntryType::kStream, 1000, {6, 7, 8}},
      {"symlink", EntryType::kSymlink, 1000, {9}},       {"folder", EntryType::kFolder, 1000, {10}},
      {"unknown type", EntryType::kUnknown, 1000, {10}},
  };
  for (const auto& c : cases) {
    VavoFileEntry entry = FullEntry();
    entry.type = c.type;
    entry.size = c.size;
    entry.Serialize(&record);
    EXPECT_EQ(TagsOf(record), Concat(Concat({2, 4, 3}, c.of_type), every_optional)) << c.what;
  }
}

// A file's record laid out by hand, every optional item present:
// tests/fixtures/entry_record/file.
TEST_F(EntryRecordTest, AStoredFileRecordReadsAndIsWrittenByteForByte) {
  const std::string fixture = ReadFixture("entry_record/file");
  ASSERT_FALSE(fixture.empty());
  const ByteVector record(fixture.data(), fixture.size());
  std::unique_ptr<Loaded> loaded = Load(record, PosixAclMode::kNames);
  ASSERT_TRUE(loaded->ok);
  const VavoFileEntry& e = loaded->entry;
  EXPECT_EQ(e.GetPath(), "docs/report.txt");
  EXPECT_EQ(e.GetNameOnDisk(), "Report.TXT");
  EXPECT_EQ(e.state, EntryState::kCreated);
  EXPECT_EQ(e.type, EntryType::kFile);
  EXPECT_EQ(e.time, 1700000001);
  EXPECT_EQ(e.size, 12);
  EXPECT_EQ(e.file_hash.ToBytes(), ByteVector(32, 0x33));
  EXPECT_EQ(e.total_pieces, 1u);
  EXPECT_EQ(e.have_pieces, 1u);
  EXPECT_EQ(e.have_time, 1700000002);
  EXPECT_EQ(e.perm, 0644u);
  EXPECT_EQ(e.otime, 42);
  EXPECT_EQ(e.fs_error_type, kFsErrorAcl);
  EXPECT_EQ(e.mtime, 1600000000);
  EXPECT_EQ(e.GetRMTime(), -1);
  EXPECT_EQ(e.ctime, 1500000000);
  EXPECT_EQ(e.owner_write_times, VavoFileEntry::kOwnerWriteTimesYes);
  EXPECT_EQ(e.flags,
            VavoFileEntry::kSelectedForDl | VavoFileEntry::kHasRemoteCopy | VavoFileEntry::kExistsOnDisk);
  EXPECT_EQ(e.GetPhExt(), ".zelvx");
  EXPECT_EQ(e.file_id, VavoFileInfo::FileID(0x0706050403020100, 0x0F0E0D0C0B0A0908));
  const VavoFileEntry::PVInfo& pvi = e.GetPVInfo();
  EXPECT_EQ(pvi.type, EntryType::kFile);
  EXPECT_EQ(pvi.size, 12u);
  EXPECT_EQ(pvi.mtime, 1600000000);
  EXPECT_EQ(pvi.ctime, -1);
  EXPECT_EQ(pvi.hash.ToBytes(), ByteVector(20, 0x11));
  EXPECT_TRUE(pvi.own_version);
  EXPECT_EQ(pvi.acl.size(), 1u);
  EXPECT_EQ(e.GetEtag(), "\"etag\"");
  EXPECT_EQ(e.GetExtra()->passthrough, ByteVector("d3:newi1ee", 10));
  EXPECT_EQ(e.GetExtra()->epart, ByteVector("d1:ei1ee", 8));
  EXPECT_EQ(e.GetExtra()->have_bitfield, ByteVector{0x80});
  ASSERT_EQ(e.GetExtra()->acl.size(), 1u);
  EXPECT_EQ(static_cast<const FSAclPosix&>(*e.GetExtra()->acl.at(0)).userName, "user");

  ByteVector written;
  e.Serialize(&written);
  EXPECT_EQ(written, record);
}

TEST_F(EntryRecordTest, ReadingARecordBackGivesEveryStoredField) {
  Add(tree_, "a", EntryType::kFolder);
  VavoNode* encrypted = Add(encrypted_tree_, "x", EntryType::kFolder)->node;
  const EntryHash node_hash = [] {
    EntryHash hash;
    hash.Assign(ByteVector(20, 0xAB));
    return hash;
  }();
  const EntryHash encrypted_node_hash = [] {
    EntryHash hash;
    hash.Assign(ByteVector(32, 0xCD));
    return hash;
  }();
  const VavoFileEntry fresh;

  for (bool in_tree : {false, true}) {
    for (EntryType type : {EntryType::kUnknown, EntryType::kFile, EntryType::kFolder, EntryType::kSymlink,
                           EntryType::kEmpty, EntryType::kStream}) {
      std::string what = std::string(in_tree ? "in a tree without extra record, " : "free-standing, ") +
                         std::to_string(static_cast<int>(type));
      VavoFileEntry free_standing = FullEntry();
      VavoFileEntry* source = &free_standing;
      if (in_tree) {
        source = tree_.AddEntry(free_standing);
        ASSERT_NE(source, nullptr);
        *source->GetExtra() = VavoFileEntry::Extra();
        source->FreeExtraIfEmpty();
        ASSERT_EQ(source->GetExtra(), nullptr) << what;
        source->node->SetHash(node_hash.Bytes());
        source->encrypted_node = encrypted;
        encrypted->SetHash(encrypted_node_hash.Bytes());
      }
      source->type = type;
      ByteVector record;
      source->Serialize(&record);

      std::unique_ptr<Loaded> loaded = Load(record);
      ASSERT_TRUE(loaded->ok) << what;
      VavoFileEntry& read = loaded->entry;
      // The folder knows its root; the record does not hold it.
      read.GetOrCreateLocation().root_path = std::make_shared<const std::string>("/data/f");

      bool content = source->IsFileOrStream() || type == EntryType::kEmpty;
      auto stored = [&](const std::string& name) {
        if (name == "serial" || name == "info_hash") return false;
        if (name == "size") return content;
        if (name == "file_hash" || name == "total_pieces") return content && source->size != 0;
        if (name == "perm") return type != EntryType::kSymlink && type != EntryType::kStream;
        if (name == "link_content") return type == EntryType::kSymlink;
        return true;
      };
      for (const EntryField& field : EntryFields()) {
        std::string name = field.name;
        if (name == "dl_failed" || name == "force_update") {
          EXPECT_EQ(field.probe(read), "clear") << what << ": " << name;
        } else if (stored(name)) {
          EXPECT_EQ(field.probe(read), field.probe(*source)) << what << ": " << name;
        } else {
          EXPECT_EQ(field.probe(read), field.probe(fresh)) << what << ": " << name;
        }
      }
      EXPECT_FALSE(read.HasFlag(VavoFileEntry::kChanged)) << what;
      EXPECT_EQ(read.node, nullptr);
      EXPECT_EQ(loaded->node_hash, in_tree ? node_hash : EntryHash()) << what;
      EXPECT_EQ(loaded->encrypted_node_hash, in_tree ? encrypted_node_hash : EntryHash()) << what;

      // What was read is written again as it was, but for the flags the
      // reader clears.
      if (!in_tree) {
        source->SetFlag(VavoFileEntry::kDlFailed, false);
        source->SetFlag(VavoFileEntry::kForceUpdate, false);
        source->Serialize(&record);
        ByteVector again;
        read.Serialize(&again);
        EXPECT_EQ(again, record) << what;
      }
      if (in_tree) source->encrypted_node = nullptr;
    }
  }
}

struct RecordCase {
  const char* what;
  std::function<void(BinarySerializer&)> items;  // after a created file at "a"
  bool loads;
  std::function<std::string(const Loaded&)> probe;
  std::string expected;
  const char* logged;  // the entry's one log line; null: none
};

// A created file at "a" (unless the case leaves the path out), then the
// case's items, read in a folder that synchronises owners by name; the result
// as the case's probe sees it, and the log.
void ExpectRecordCases(const std::vector<RecordCase>& cases, bool with_path = true) {
  ScopedLogMask mask(2);
  for (const RecordCase& c : cases) {
    ByteVector record;
    BinarySerializer writer;
    writer.StartWrite(&record);
    writer.WriteU8(2, 1);
    writer.WriteU8(4, 1);
    if (with_path) writer.WriteBlob(32, PathRecord({"a"}));
    c.items(writer);

    CaptureLog log;
    std::unique_ptr<Loaded> loaded = Load(record, PosixAclMode::kNames);
    EXPECT_EQ(loaded->ok, c.loads) << c.what;
    if (c.probe) {
      EXPECT_EQ(c.probe(*loaded), c.expected) << c.what;
    }
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      if (line.starts_with("VavoFileEntry::")) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.what;
  }
}

std::string Hex(std::span<const uint8_t> bytes) {
  return ByteVector(bytes.data(), bytes.size()).ToString();
}

TEST_F(EntryRecordTest, ADamagedRecordIsRepairedOrRefused) {
  const std::string invalid_acl = [] {
    FSAclPosix acl;
    acl.mode = PosixAclMode::kNames;
    return FSAclToString(acl);
  }();
  const std::string invalid_acl_line = "VavoFileEntry::Construct() invalid acl " + invalid_acl;
  const std::string invalid_pvi_acl_line = "VavoFileEntry::Construct() invalid acl (pvinfo) " + invalid_acl;
  const std::vector<RecordCase> cases = {
      // Repaired: the entry stays.
      {"local-copy type no entry has", [](BinarySerializer& w) { w.WriteU8(16, 200); }, true,
       [](const Loaded& l) {
         return l.entry.GetPVInfo().ToString() + " " + FlagText(l.entry, VavoFileEntry::kChanged);
       },
       "pvi[NULL] set", nullptr},
      {"node hash of 16 bytes", [](BinarySerializer& w) { w.WriteBlob(29, ByteVector(16, 1)); }, true,
       [](const Loaded& l) { return std::to_string(l.node_hash.Size()); }, "0", nullptr},
      {"encrypted node hash of 5 bytes", [](BinarySerializer& w) { w.WriteBlob(30, ByteVector(5, 1)); }, true,
       [](const Loaded& l) { return std::to_string(l.encrypted_node_hash.Size()); }, "0", nullptr},
      {"placeholder extension of 9 characters", [](BinarySerializer& w) { w.WriteString(36, ".zelvlong"); },
       true, [](const Loaded& l) { return l.entry.GetPhExt(); }, ".zelv", nullptr},
      {"file id of 15 bytes", [](BinarySerializer& w) { w.WriteBlob(34, ByteVector(15, 1)); }, true,
       [](const Loaded& l) { return l.entry.file_id.ToString(); }, "0:0", nullptr},
      {"owner of 19 bytes", [](BinarySerializer& w) { w.WriteBlob(11, ByteVector(19, 1)); }, true,
       [](const Loaded& l) { return std::to_string(l.entry.owner.IsSet()); }, "0", nullptr},
      {"signature of 65 bytes", [](BinarySerializer& w) { w.WriteBlob(13, ByteVector(65, 1)); }, true,
       [](const Loaded& l) { return Hex(l.entry.GetSig()); }, std::string(128, '0'), nullptr},
      {"user of 31 bytes", [](BinarySerializer& w) { w.WriteBlob(35, ByteVector(31, 1)); }, true,
       [](const Loaded& l) { return Hex(l.entry.GetUser()); }, std::string(64, '0'), nullptr},
      {"a last item cut off",
       [](BinarySerializer& w) {
         w.WriteItem(BinaryItemType::kU64, 21, ByteVector{1, 2, 3});
       },
       true, [](const Loaded& l) { return std::to_string(l.entry.mtime); }, "-1", nullptr},
      {"a path whose last component is cut off",
       [](BinarySerializer& w) {
         ByteVector nested = PathRecord({"a", "bc"});
         nested.pop_back();
         w.WriteBlob(32, nested);
       },
       true, [](const Loaded& l) { return l.entry.GetPath(); }, "a", nullptr},
      {"name on disk holding a separator", [](BinarySerializer& w) { w.WriteString(20, "b/../../c"); }, true,
       [](const Loaded& l) {
         return l.entry.GetNameOnDisk() + "|" + l.entry.GetDiskPath() + " " +
                FlagText(l.entry, VavoFileEntry::kChanged);
       },
       "|a set", "VavoFileEntry::Construct() invalid name on disk"},
      {"name on disk holding a NUL", [](BinarySerializer& w) { w.WriteString(20, std::string("b\0c", 3)); },
       true, [](const Loaded& l) { return l.entry.GetNameOnDisk(); }, "",
       "VavoFileEntry::Construct() invalid name on disk"},
      {"absolute name on disk holding a NUL",
       [](BinarySerializer& w) { w.WriteString(20, std::string("/x/b\0c", 6)); }, true,
       [](const Loaded& l) { return l.entry.GetNameOnDisk(); }, "",
       "VavoFileEntry::Construct() invalid name on disk"},
      {"unknown tag", [](BinarySerializer& w) { w.WriteU8(51, 1); }, true, nullptr, "",
       "VavoFileEntry::Construct() unexpected key 51"},
      {"tag 0", [](BinarySerializer& w) { w.WriteString(0, "x"); }, true, nullptr, "",
       "VavoFileEntry::Construct() unexpected key 0"},
      // Refused.
      {"file hash of 16 bytes", [](BinarySerializer& w) { w.WriteBlob(7, ByteVector(16, 1)); }, false,
       nullptr, "", "VavoFileEntry::Construct() unexpected hash size 16"},
      {"local-copy hash of 16 bytes", [](BinarySerializer& w) { w.WriteBlob(19, ByteVector(16, 1)); }, false,
       nullptr, "", "VavoFileEntry::Construct() unexpected pv hash size 16"},
      {"path holding another tag",
       [](BinarySerializer& w) {
         ByteVector nested;
         BinarySerializer nested_writer;
         nested_writer.StartWrite(&nested);
         nested_writer.WriteString(1, "b");
         nested_writer.WriteU8(2, 1);
         w.WriteBlob(32, nested);
       },
       false, nullptr, "", "VavoFileEntry::ConstructPath() unexpected key 2"},
      {"path component that is empty", [](BinarySerializer& w) { w.WriteBlob(32, PathRecord({"a", ""})); },
       false, nullptr, "", "VavoFileEntry::ConstructPath() invalid path component"},
      {"path component holding a separator",
       [](BinarySerializer& w) { w.WriteBlob(32, PathRecord({"/oc", "b"})); }, false, nullptr, "",
       "VavoFileEntry::ConstructPath() invalid path component"},
      {"path component that climbs", [](BinarySerializer& w) { w.WriteBlob(32, PathRecord({"..", "b"})); },
       false, nullptr, "", "VavoFileEntry::ConstructPath() invalid path component"},
      {"path of the header alone", [](BinarySerializer& w) { w.WriteBlob(32, PathRecord({})); }, false,
       nullptr, "", "VavoFileEntry::ConstructPath() invalid path data"},
      {"ACL that is no dictionary", [](BinarySerializer& w) { w.WriteString(39, "i5e"); }, false, nullptr, "",
       "VavoFileEntry::Construct() invalid acl (corrupted database)"},
      {"local-copy ACL that is no dictionary", [](BinarySerializer& w) { w.WriteString(40, "d1:a"); }, false,
       nullptr, "", "VavoFileEntry::Construct() invalid acl (pvinfo) (corrupted database)"},
      {"ACL without the names its mode needs",
       [](BinarySerializer& w) { w.WriteBlob(39, AclBytes(0, false)); }, false, nullptr, "",
       invalid_acl_line.c_str()},
      {"local-copy ACL without the names its mode needs",
       [](BinarySerializer& w) { w.WriteBlob(40, AclBytes(0, false)); }, false, nullptr, "",
       invalid_pvi_acl_line.c_str()},
  };
  ExpectRecordCases(cases);
  ExpectRecordCases({{"no path", [](BinarySerializer& w) { w.WriteU64(21, 5); }, false,
                      [](const Loaded& l) { return std::to_string(l.entry.mtime); }, "5", nullptr}},
                    false);
}

TEST_F(EntryRecordTest, BytesThatAreNoRecordAreRefusedSilently) {
  ScopedLogMask mask(2);
  CaptureLog log;
  EXPECT_FALSE(Load(PathRecord({}))->ok) << "the header alone";
  EXPECT_FALSE(Load(ByteVector{0x31, 0x53, 0x46, 0x45, 0x01, 0x02, 0x02, 0x01})->ok) << "version 1";
  EXPECT_FALSE(Load(ByteVector())->ok) << "nothing";
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EntryRecordTest, OlderAndUnusualRecordsLoad) {
  const uint32_t kOldFlags[] = {
      VavoFileEntry::kInvalidated,          VavoFileEntry::kSelectedForDl,  VavoFileEntry::kIgnored,
      VavoFileEntry::kPendingDiskOperation, VavoFileEntry::kSuffixOnStream, VavoFileEntry::kPlaceholder,
      VavoFileEntry::kSelectChildrenForDl};
  auto old_flags = [kOldFlags](const Loaded& l) {
    std::string text;
    for (uint32_t bit : kOldFlags) text += FlagText(l.entry, bit) + " ";
    return text;
  };
  auto have = [](const Loaded& l) {
    return std::to_string(l.entry.have_pieces) + " at " + std::to_string(l.entry.have_time);
  };
  auto ph_ext = [](const Loaded& l) { return l.entry.GetPhExt(); };
  const std::string now = std::to_string(kNow);
  const std::vector<RecordCase> cases = {
      {"file hash of 20 zero bytes", [](BinarySerializer& w) { w.WriteBlob(7, ByteVector(20, 0)); }, true,
       [](const Loaded& l) { return std::to_string(l.entry.file_hash.IsEmpty()); }, "1", nullptr},
      {"local-copy hash of 20 zero bytes", [](BinarySerializer& w) { w.WriteBlob(19, ByteVector(20, 0)); },
       true, [](const Loaded& l) { return Hex(l.entry.GetPVInfo().hash.Bytes()); }, std::string(40, '0'),
       nullptr},
      {"state and type in the low four bits",
       [](BinarySerializer& w) {
         w.WriteU8(2, 0x12);
         w.WriteU8(4, 0x33);
       },
       true,
       [](const Loaded& l) { return std::string(l.entry.GetStateName()) + " " + l.entry.GetTypeName(); },
       "deleted symlink", nullptr},
      {"flags without exists_on_disk",
       [](BinarySerializer& w) {
         w.WriteU32(38, VavoFileEntry::kDlFailed | VavoFileEntry::kForceUpdate | VavoFileEntry::kChanged);
       },
       true,
       [](const Loaded& l) {
         return FlagText(l.entry, VavoFileEntry::kDlFailed) + " " +
                FlagText(l.entry, VavoFileEntry::kForceUpdate) + " " +
                FlagText(l.entry, VavoFileEntry::kChanged) + " " +
                FlagText(l.entry, VavoFileEntry::kExistsOnDisk);
       },
       "clear clear clear set", nullptr},
      {"flags, then exists_on_disk 0",
       [](BinarySerializer& w) {
         w.WriteU32(38, 0);
         w.WriteU8(43, 0);
       },
       true, [](const Loaded& l) { return FlagText(l.entry, VavoFileEntry::kExistsOnDisk); }, "clear",
       nullptr},
      {"flags of older records, set",
       [](BinarySerializer& w) {
         for (uint8_t tag : {23, 24, 25, 26, 28, 33, 37}) w.WriteU8(tag, 7);
       },
       true, old_flags, "set set set set set set set ", nullptr},
      {"flags of older records, clear",
       [](BinarySerializer& w) {
         w.WriteU32(38, ~uint32_t{0});
         for (uint8_t tag : {23, 24, 25, 26, 28, 33, 37}) w.WriteU8(tag, 0);
       },
       true, old_flags, "clear clear clear clear clear clear clear ", nullptr},
      {"mtime of older records", [](BinarySerializer& w) { w.WriteU64(5, 99); }, true,
       [](const Loaded& l) { return std::to_string(l.entry.mtime); }, "99", nullptr},
      {"retired tag of any type",
       [](BinarySerializer& w) {
         w.WriteString(27, "anything");
         w.WriteU8(27, 1);
       },
       true, nullptr, "", nullptr},
      {"two ACLs of one kind",
       [](BinarySerializer& w) {
         w.WriteBlob(39, AclBytes(0600));
         w.WriteBlob(39, AclBytes(0644));
       },
       true,
       [](const Loaded& l) {
         const AclMap& acl = l.entry.GetExtra()->acl;
         return std::to_string(acl.size()) + " " + std::to_string(static_cast<FSAclPosix&>(*acl.at(0)).perm);
       },
       "1 384", nullptr},
      {"placeholder extension", [](BinarySerializer& w) { w.WriteString(36, ".zelvx"); }, true, ph_ext,
       ".zelvx", nullptr},
      {"extension of another kind", [](BinarySerializer& w) { w.WriteString(36, ".part"); }, true, ph_ext,
       ".zelv", nullptr},
      {"empty extension", [](BinarySerializer& w) { w.WriteString(36, ""); }, true, ph_ext, ".zelv", nullptr},
      {"pieces while the time is unknown",
       [](BinarySerializer& w) {
         w.WriteU64(41, static_cast<uint64_t>(-1));
         w.WriteU64(14, 5);
       },
       true, have, "5 at " + now, nullptr},
      {"no pieces while the time is unknown",
       [](BinarySerializer& w) {
         w.WriteU64(41, static_cast<uint64_t>(-1));
         w.WriteU64(14, 0);
       },
       true, have, "0 at " + now, nullptr},
      {"pieces, then their time",
       [](BinarySerializer& w) {
         w.WriteU64(14, 5);
         w.WriteU64(41, 7);
       },
       true, have, "5 at 7", nullptr},
      {"owner write times in the low two bits", [](BinarySerializer& w) { w.WriteU8(50, 0xFE); }, true,
       [](const Loaded& l) { return std::to_string(l.entry.owner_write_times); }, "2", nullptr},
  };
  ExpectRecordCases(cases);
}

}  // namespace

}  // namespace zuza
