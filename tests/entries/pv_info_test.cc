#include "entries/pv_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "permissions/fs_acl_posix.h"

namespace zuza {

namespace {

using PVInfo = VavoFileEntry::PVInfo;

std::unique_ptr<FSAclBase> Posix(uint32_t perm) {
  auto acl = std::make_unique<FSAclPosix>();
  acl->uid = 1;
  acl->gid = 2;
  acl->perm = perm;
  acl->mode = PosixAclMode::kIds;
  return acl;
}

std::unique_ptr<FSAclBase> Unknown(int32_t kind) {
  BencodedDict dict;
  dict.SetInt("type", kind);
  return AclFromDict(dict, PosixAclMode::kIds);
}

PVInfo Record(EntryType type, int64_t mtime, int64_t ctime = -1, uint64_t size = 5) {
  PVInfo record(type, size, mtime);
  record.ctime = ctime;
  return record;
}

EntryHash HashOf(uint8_t fill) {
  EntryHash hash;
  hash.Assign(std::vector<uint8_t>(20, fill));
  return hash;
}

struct TimeCase {
  const char* what;
  int64_t mine;
  int64_t theirs;
  int64_t tolerance;
  PVTimeMode mode;
  bool owner_write_times;
  bool equal;
};

TEST(PVInfoEquals, ComparesFileTimesByMode) {
  const TimeCase cases[] = {
      {"2 s apart, tolerance 2", 100, 103, 2, PVTimeMode::kWithinTolerance, true, false},
      {"3 s apart, tolerance 3", 100, 103, 3, PVTimeMode::kWithinTolerance, true, true},
      {"later copy, tolerance 3", 103, 100, 3, PVTimeMode::kWithinTolerance, true, true},
      {"unknown against known", -1, 100, 3, PVTimeMode::kWithinTolerance, true, false},
      {"older mine", 100, 200, 0, PVTimeMode::kMineMayBeOlder, true, true},
      {"newer mine beyond tolerance", 200, 100, 99, PVTimeMode::kMineMayBeOlder, true, false},
      {"newer mine within tolerance", 200, 100, 100, PVTimeMode::kMineMayBeOlder, true, true},
      {"newer mine, no owner times", 200, 100, 0, PVTimeMode::kMineMayBeOlder, false, true},
      {"owner times as absolute", 200, 100, 99, PVTimeMode::kMineMayBeNewer, true, false},
      {"newer mine, no owner times", 200, 100, 0, PVTimeMode::kMineMayBeNewer, false, true},
      {"older mine beyond tolerance", 100, 200, 99, PVTimeMode::kMineMayBeNewer, false, false},
      {"older mine within tolerance", 100, 200, 100, PVTimeMode::kMineMayBeNewer, false, true},
      {"ignored", 100, 900, 0, PVTimeMode::kIgnore, true, true},
  };
  for (const TimeCase& c : cases) {
    for (EntryType type : {EntryType::kFile, EntryType::kEmpty}) {
      PVInfo mine = Record(type, c.mine);
      mine.owner_write_times = c.owner_write_times;
      PVInfo theirs = Record(type, c.theirs);
      EXPECT_EQ(mine.Equals(theirs, c.tolerance, c.mode, PVTimeMode::kWithinTolerance), c.equal)
          << c.what << " type " << static_cast<int>(type);
    }
  }
}

TEST(PVInfoEquals, ComparesCreationTimesOnlyWhenBothAreKnown) {
  struct Case {
    EntryType type;
    int64_t mine;
    int64_t theirs;
    PVTimeMode mode;
    bool equal;
  };
  const Case cases[] = {
      {EntryType::kFile, 10, 50, PVTimeMode::kWithinTolerance, false},
      {EntryType::kFile, 10, 50, PVTimeMode::kIgnore, true},
      {EntryType::kFile, -1, 50, PVTimeMode::kWithinTolerance, true},
      {EntryType::kEmpty, 10, 50, PVTimeMode::kWithinTolerance, false},
      {EntryType::kFolder, 10, 50, PVTimeMode::kWithinTolerance, false},
      {EntryType::kFolder, 10, -1, PVTimeMode::kWithinTolerance, true},
      {EntryType::kFolder, 10, 12, PVTimeMode::kWithinTolerance, true},
  };
  for (const Case& c : cases) {
    // Folders never look at their modification times.
    int64_t theirs_mtime = c.type == EntryType::kFolder ? 900 : 100;
    EXPECT_EQ(Record(c.type, 100, c.mine)
                  .Equals(Record(c.type, theirs_mtime, c.theirs), 2, PVTimeMode::kWithinTolerance, c.mode),
              c.equal)
        << static_cast<int>(c.type) << " " << c.mine << " " << c.theirs;
  }
}

TEST(PVInfoEquals, ComparesWhatEachTypeHolds) {
  struct Case {
    const char* what;
    PVInfo mine;
    PVInfo theirs;
    bool equal;
  };
  auto with = [](PVInfo record, auto change) {
    change(record);
    return record;
  };
  PVInfo file = Record(EntryType::kFile, 100);
  PVInfo link = with(Record(EntryType::kSymlink, 100), [](PVInfo& r) { r.hash = HashOf(1); });
  PVInfo stream = with(Record(EntryType::kStream, -1), [](PVInfo& r) { r.hash = HashOf(1); });
  auto etag = [](const char* tag, bool own) {
    return [tag, own](PVInfo& r) {
      r.etag = tag;
      r.own_version = own;
    };
  };
  auto acls = [](uint32_t perm, int32_t unknown_kind) {
    return [perm, unknown_kind](PVInfo& r) {
      AclMapInsert(r.acl, Posix(perm));
      if (unknown_kind) AclMapInsert(r.acl, Unknown(unknown_kind));
    };
  };
  Case cases[] = {
      {"other types", file, Record(EntryType::kEmpty, 100), false},
      {"no records", PVInfo(), PVInfo(), true},
      {"other sizes", file, Record(EntryType::kFile, 100, -1, 6), false},
      {"etags of own versions", with(file, etag("a", true)), with(file, etag("b", true)), false},
      {"etag of another device's version", with(file, etag("a", true)), with(file, etag("b", false)), true},
      {"one etag", with(file, etag("a", true)), file, true},
      {"other ACLs", with(file, acls(0644, 0)), with(file, acls(0600, 0)), false},
      {"an unknown ACL kind on one side", with(file, acls(0644, 9)), with(file, acls(0644, 0)), true},
      {"ACL on one side of a folder", with(Record(EntryType::kFolder, 1), acls(0644, 0)),
       Record(EntryType::kFolder, 1), false},
      {"links by hash", link, with(link, [](PVInfo& r) { r.mtime = 900; }), true},
      {"links with other targets", link, with(link, [](PVInfo& r) { r.hash = HashOf(2); }), false},
      {"streams by size and hash", stream, with(stream, [](PVInfo& r) { r.mtime = 900; }), true},
      {"streams of other sizes", stream, with(stream, [](PVInfo& r) { r.size = 6; }), false},
      {"streams with other hashes", stream, with(stream, [](PVInfo& r) { r.hash = HashOf(2); }), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mine.Equals(c.theirs, 0, PVTimeMode::kWithinTolerance, PVTimeMode::kWithinTolerance), c.equal)
        << c.what;
  }
}

TEST(PVInfoEqualsDeathTest, ATypeOutsideTheEntryTypesStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PVInfo record = Record(static_cast<EntryType>(7), 100);
  EXPECT_DEATH(record.Equals(record, 0, PVTimeMode::kWithinTolerance, PVTimeMode::kWithinTolerance),
               "assert failed");
}

TEST(PVInfo, SameAsIsExact) {
  PVInfo record = Record(EntryType::kFile, 100);
  EXPECT_TRUE(record.SameAs(Record(EntryType::kFile, 100)));
  EXPECT_FALSE(record.SameAs(Record(EntryType::kFile, 101)));
  PVInfo tagged = record;
  tagged.etag = "x";
  EXPECT_FALSE(record.SameAs(tagged));
  // Not applicable ACLs are no difference.
  PVInfo with_unknown = record;
  AclMapInsert(with_unknown.acl, Unknown(9));
  EXPECT_TRUE(record.SameAs(with_unknown));
}

TEST(PVInfo, ValidateResetsRecordsThatCannotBeCompared) {
  struct Case {
    const char* what;
    EntryType type;
    int64_t mtime;
    uint64_t size;
    bool with_hash;
    bool allow_convert;
    bool kept;
    EntryType type_after;
  };
  const Case cases[] = {
      {"file without mtime", EntryType::kFile, -1, 5, false, false, false, EntryType::kUnknown},
      {"file without size", EntryType::kFile, 100, UINT64_MAX, false, false, false, EntryType::kUnknown},
      {"stream without size", EntryType::kStream, -1, UINT64_MAX, true, false, false, EntryType::kUnknown},
      {"folder with nothing known", EntryType::kFolder, -1, UINT64_MAX, false, false, true,
       EntryType::kFolder},
      {"complete file", EntryType::kFile, 100, 5, false, false, true, EntryType::kFile},
      {"hashed file without mtime", EntryType::kFile, -1, 5, true, false, false, EntryType::kUnknown},
      {"hashed file without mtime, converting", EntryType::kFile, -1, 5, true, true, true,
       EntryType::kStream},
      {"unhashed file without mtime, converting", EntryType::kFile, -1, 5, false, true, false,
       EntryType::kUnknown},
      {"type no entry has", static_cast<EntryType>(200), 100, 5, true, false, false, EntryType::kUnknown},
  };
  for (const Case& c : cases) {
    PVInfo record = Record(c.type, c.mtime, -1, c.size);
    if (c.with_hash) record.hash = HashOf(1);
    record.owner_write_times = false;
    EXPECT_EQ(record.Validate(c.allow_convert), c.kept) << c.what;
    EXPECT_EQ(record.type, c.type_after) << c.what;
    if (!c.kept) {
      EXPECT_EQ(record.size, UINT64_MAX) << c.what;
      EXPECT_TRUE(record.hash.IsEmpty()) << c.what;
      EXPECT_FALSE(record.own_version) << c.what;
      EXPECT_FALSE(record.owner_write_times) << c.what << ": kept through the reset";
    }
  }
}

TEST(PVInfo, PrintsItsFields) {
  EXPECT_EQ(PVInfo().ToString(), "pvi[NULL]");
  EXPECT_EQ(Record(EntryType::kFile, 100).ToString(), "pvi[type:1 s:5 mt:100]");

  PVInfo full = Record(EntryType::kFile, 100, 90);
  full.hash = HashOf(0xab);
  AclMapInsert(full.acl, Posix(0644));
  full.etag = "e1";
  std::string hash_text;
  for (int i = 0; i < 20; ++i) hash_text += "AB";
  EXPECT_EQ(full.ToString(),
            "pvi[type:1 s:5 mt:100 ct:90 h:" + hash_text + " acls:" + AclMapToString(full.acl) + " etag:e1]");
  full.own_version = false;
  EXPECT_EQ(full.ToString().find("etag"), std::string::npos);
}

TEST(PVInfo, CopiesOwnTheirAcls) {
  PVInfo record = Record(EntryType::kFile, 100);
  AclMapInsert(record.acl, Posix(0644));
  PVInfo copy = record;
  ASSERT_EQ(copy.acl.size(), 1u);
  EXPECT_NE(copy.acl.at(0).get(), record.acl.at(0).get());
  record.acl.clear();
  EXPECT_TRUE(copy.acl.at(0)->Equals(*Posix(0644)));

  PVInfo target;
  AclMapInsert(target.acl, Posix(0600));
  target.MergeAcls(copy.acl);
  EXPECT_TRUE(target.acl.at(0)->Equals(*Posix(0600)));
}

}  // namespace

}  // namespace zuza
