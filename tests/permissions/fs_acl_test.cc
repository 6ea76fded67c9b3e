#include "permissions/fs_acl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "files/file_handle.h"
#include "permissions/fs_acl_posix.h"
#include "permissions/fs_acl_unknown.h"
#include "platform/accounts.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

FSAclPosix MakePosix(uint32_t uid, uint32_t gid, uint32_t perm, const char* user, const char* group,
                     PosixAclMode mode) {
  FSAclPosix acl;
  acl.uid = uid;
  acl.gid = gid;
  acl.perm = perm;
  acl.userName = user;
  acl.groupName = group;
  acl.mode = mode;
  return acl;
}

TEST(FSAclPosix, DictionaryHasTheSixKeysAndReadsBackEqual) {
  FSAclPosix acl = MakePosix(1000, 100, 0644, "alice", "staff", PosixAclMode::kNames);
  EXPECT_EQ(AsText(acl.ToBytes()), "d3:gidi100e2:gn5:staff4:permi420e4:typei0e3:uidi1000e2:un5:alicee");

  std::unique_ptr<FSAclBase> back = AclFromBytes(TextBytes(AsText(acl.ToBytes())), PosixAclMode::kNames);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equals(acl));
  auto* posix = dynamic_cast<FSAclPosix*>(back.get());
  ASSERT_NE(posix, nullptr);
  EXPECT_EQ(posix->uid, 1000u);
  EXPECT_EQ(posix->gid, 100u);
  EXPECT_EQ(posix->perm, 0644u);
  EXPECT_EQ(posix->userName, "alice");
  EXPECT_EQ(posix->groupName, "staff");
  EXPECT_EQ(posix->mode, PosixAclMode::kNames);

  std::unique_ptr<FSAclBase> copy = acl.Clone();
  EXPECT_TRUE(copy->Equals(acl));
  EXPECT_EQ(AsText(copy->ToBytes()), AsText(acl.ToBytes()));
}

TEST(FSAclPosix, AFilesAclRoundTripsThroughItsDictionary) {
  TempDir dir;
  std::string path = dir.WriteFile("file", "x");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  for (PosixAclMode mode : {PosixAclMode::kIds, PosixAclMode::kNames}) {
    AclMap map = LoadFileAcl(GetVavoFileInfo(path, 1), mode);
    ASSERT_EQ(map.size(), 1u);
    auto* acl = dynamic_cast<FSAclPosix*>(map.at(0).get());
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->uid, geteuid());
    EXPECT_EQ(acl->gid, getegid());
    EXPECT_EQ(acl->perm, 0640u);
    EXPECT_EQ(acl->userName, LookUpUserName(geteuid()));
    EXPECT_EQ(acl->groupName, LookUpGroupName(getegid()));
    EXPECT_EQ(acl->mode, mode);

    std::unique_ptr<FSAclBase> back = AclFromBytes(TextBytes(AsText(acl->ToBytes())), mode);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->Equals(*acl));
    EXPECT_EQ(AsText(back->ToBytes()), AsText(acl->ToBytes()));
  }
  EXPECT_TRUE(LoadFileAcl(GetVavoFileInfo(path, 1), PosixAclMode::kOff).empty());
}

TEST(LoadFileAcl, AnOwnerWithoutANameIsKeptOnlyByIds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give a file away";
  TempDir dir;
  std::string path = dir.WriteFile("file", "x");
  ASSERT_EQ(chown(path.c_str(), 4294967290u, 4294967290u), 0);
  VavoFileInfo info = GetVavoFileInfo(path, 1);
  AclMap by_ids = LoadFileAcl(info, PosixAclMode::kIds);
  ASSERT_EQ(by_ids.size(), 1u);
  EXPECT_EQ(dynamic_cast<FSAclPosix&>(*by_ids.at(0)).userName, "");
  EXPECT_TRUE(LoadFileAcl(info, PosixAclMode::kNames).empty());
}

TEST(FSAclUnknown, AnotherKindIsKeptWholeAndNeverApplied) {
  const std::string encoded = "d5:flagsli1ei2ee4:rule6:allow!4:typei5ee";
  std::unique_ptr<FSAclBase> acl = AclFromBytes(TextBytes(encoded), PosixAclMode::kNames);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->GetType(), 5);
  EXPECT_TRUE(acl->IsValid());
  EXPECT_FALSE(acl->IsApplicable());
  EXPECT_EQ(AsText(acl->ToBytes()), encoded);
  BencodedDict dict;
  acl->ToDict(&dict);
  EXPECT_EQ(AsText(dict.Encode()), encoded);

  TempDir dir;
  std::string path = dir.WriteFile("file", "x");
  EXPECT_FALSE(acl->ApplyToPath(path, FileEntryType::kFile));
  FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  EXPECT_FALSE(acl->ApplyToHandle(handle));

  std::unique_ptr<FSAclBase> copy = acl->Clone();
  EXPECT_TRUE(copy->Equals(*acl));
  std::unique_ptr<FSAclBase> other =
      AclFromBytes(TextBytes("d4:rule5:allow4:typei5ee"), PosixAclMode::kNames);
  EXPECT_FALSE(other->Equals(*acl));
}

TEST(AclFromDict, TheTypeDecidesTheKind) {
  struct Case {
    const char* encoded;
    int32_t type;
    bool posix;
    bool valid;
  };
  const Case cases[] = {
      {"d4:typei0ee", 0, true, true},
      {"d4:typei7ee", 7, false, true},
      {"d3:uidi5ee", -1, false, false},
      {"d4:type1:0e", -1, false, false},
      {"d4:typei4294967296ee", -1, false, false},
      {"d4:typei-1ee", -1, false, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FSAclBase> acl = AclFromBytes(TextBytes(c.encoded), PosixAclMode::kIds);
    ASSERT_NE(acl, nullptr) << c.encoded;
    EXPECT_EQ(acl->GetType(), c.type) << c.encoded;
    EXPECT_EQ(dynamic_cast<FSAclPosix*>(acl.get()) != nullptr, c.posix) << c.encoded;
    EXPECT_EQ(acl->IsValid(), c.valid) << c.encoded;
  }
}

TEST(AclFromDict, MissingOrMistypedPosixKeysTakeTheirDefaults) {
  std::unique_ptr<FSAclBase> acl =
      AclFromBytes(TextBytes("d2:gni7e4:typei0e2:un3:bobe"), PosixAclMode::kNames);
  auto* posix = dynamic_cast<FSAclPosix*>(acl.get());
  ASSERT_NE(posix, nullptr);
  EXPECT_EQ(posix->uid, 0u);
  EXPECT_EQ(posix->gid, 0u);
  EXPECT_EQ(posix->perm, 0u);
  EXPECT_EQ(posix->userName, "bob");
  EXPECT_EQ(posix->groupName, "");
  EXPECT_FALSE(posix->IsValid());
}

TEST(AclFromBytes, RefusesWhatIsNotWhollyADictionary) {
  const char* inputs[] = {"", "i5e", "l4:typee", "d4:typei0eex", "d4:typei0e", "4:type"};
  for (const char* input : inputs) {
    EXPECT_EQ(AclFromBytes(TextBytes(input), PosixAclMode::kIds), nullptr) << input;
  }
}

TEST(FSAclPosix, ValidityAndApplicabilityByMode) {
  struct Case {
    PosixAclMode mode;
    const char* user;
    const char* group;
    bool applicable;
    bool valid;
  };
  const Case cases[] = {
      {PosixAclMode::kOff, "", "", false, true},
      {PosixAclMode::kIds, "", "", true, true},
      {PosixAclMode::kNames, "alice", "", true, false},
      {PosixAclMode::kNames, "", "staff", true, false},
      {PosixAclMode::kNames, "alice", "staff", true, true},
  };
  for (const Case& c : cases) {
    FSAclPosix acl = MakePosix(1, 2, 0600, c.user, c.group, c.mode);
    EXPECT_EQ(acl.IsApplicable(), c.applicable) << static_cast<int>(c.mode) << c.user << c.group;
    EXPECT_EQ(acl.IsValid(), c.valid) << static_cast<int>(c.mode) << c.user << c.group;
  }
}

TEST(FSAclPosix, EqualityFollowsTheMode) {
  struct Case {
    const char* what;
    PosixAclMode mode;
    FSAclPosix other;
    bool equal;
  };
  const Case cases[] = {
      {"names: other ids", PosixAclMode::kNames,
       MakePosix(7, 8, 0644, "alice", "staff", PosixAclMode::kNames), true},
      {"names: other user", PosixAclMode::kNames, MakePosix(1, 2, 0644, "bob", "staff", PosixAclMode::kNames),
       false},
      {"names: other bits", PosixAclMode::kNames,
       MakePosix(1, 2, 0600, "alice", "staff", PosixAclMode::kNames), false},
      {"ids: other ids", PosixAclMode::kIds, MakePosix(7, 8, 0644, "alice", "staff", PosixAclMode::kIds),
       false},
      {"ids: other names", PosixAclMode::kIds, MakePosix(1, 2, 0644, "bob", "wheel", PosixAclMode::kIds),
       true},
      {"off: other names", PosixAclMode::kOff, MakePosix(1, 2, 0644, "bob", "staff", PosixAclMode::kOff),
       false},
      {"off: all the same", PosixAclMode::kOff, MakePosix(1, 2, 0644, "alice", "staff", PosixAclMode::kOff),
       true},
  };
  for (const Case& c : cases) {
    FSAclPosix acl = MakePosix(1, 2, 0644, "alice", "staff", c.mode);
    EXPECT_EQ(acl.Equals(c.other), c.equal) << c.what;
  }
  FSAclPosix acl = MakePosix(1, 2, 0644, "alice", "staff", PosixAclMode::kNames);
  FSAclUnknown unknown(BencodedDict(), 0);
  EXPECT_FALSE(acl.Equals(unknown));
  EXPECT_FALSE(unknown.Equals(acl));

  CaptureLog log;
  EXPECT_TRUE(acl.Equals(MakePosix(7, 8, 0644, "alice", "staff", PosixAclMode::kIds)));
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(AclMapToString, KindsInOrderWithTheirJson) {
  AclMap map;
  EXPECT_EQ(AclMapToString(map), "{  }");
  map.emplace(0, MakePosix(1000, 100, 0644, "alice", "staff", PosixAclMode::kNames).Clone());
  map.emplace(5, AclFromBytes(TextBytes("d4:typei5ee"), PosixAclMode::kNames));
  std::string posix = R"({"gid":100,"gn":"staff","perm":420,"type":0,"uid":1000,"un":"alice"})";
  EXPECT_EQ(FSAclToString(*map.at(0)), posix);
  EXPECT_EQ(AclMapToString(map), "{ \"0\" : " + posix + " \"5\" : {\"type\":5}  }");
}

AclMap MapOf(std::vector<std::unique_ptr<FSAclBase>> acls) {
  AclMap map;
  for (auto& acl : acls) AclMapInsert(map, std::move(acl));
  return map;
}

std::unique_ptr<FSAclBase> Posix(uint32_t perm) {
  return MakePosix(1, 2, perm, "alice", "staff", PosixAclMode::kNames).Clone();
}

std::unique_ptr<FSAclBase> Unknown(int32_t kind) {
  return AclFromBytes(TextBytes("d4:typei" + std::to_string(kind) + "ee"), PosixAclMode::kNames);
}

std::vector<std::unique_ptr<FSAclBase>> Acls(std::unique_ptr<FSAclBase> a,
                                             std::unique_ptr<FSAclBase> b = nullptr) {
  std::vector<std::unique_ptr<FSAclBase>> acls;
  acls.push_back(std::move(a));
  if (b) acls.push_back(std::move(b));
  return acls;
}

TEST(AclMapEquals, OnlyApplicableAclsCount) {
  struct Case {
    const char* what;
    AclMap mine;
    AclMap theirs;
    bool equal;
  };
  Case cases[] = {
      {"both empty", AclMap(), AclMap(), true},
      {"same posix", MapOf(Acls(Posix(0644))), MapOf(Acls(Posix(0644))), true},
      {"other bits", MapOf(Acls(Posix(0644))), MapOf(Acls(Posix(0600))), false},
      {"posix only here", MapOf(Acls(Posix(0644))), AclMap(), false},
      {"posix only there", AclMap(), MapOf(Acls(Posix(0644))), false},
      {"unknown kind only here", MapOf(Acls(Posix(0644), Unknown(5))), MapOf(Acls(Posix(0644))), true},
      {"unknown kind only there", MapOf(Acls(Posix(0644))), MapOf(Acls(Posix(0644), Unknown(7))), true},
  };
  for (const Case& c : cases) EXPECT_EQ(AclMapEquals(c.mine, c.theirs), c.equal) << c.what;
}

TEST(AclMapInsert, AKindThatIsTakenKeepsTheFirstAcl) {
  AclMap map;
  AclMapInsert(map, Posix(0644));
  AclMapInsert(map, Posix(0600));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.at(0)->Equals(*Posix(0644)));
}

TEST(MergeAcls, AddsClonesOfTheKindsTheTargetLacks) {
  AclMap target = MapOf(Acls(Posix(0644)));
  AclMap source = MapOf(Acls(Posix(0600), Unknown(5)));
  MergeAcls(target, source);
  ASSERT_EQ(target.size(), 2u);
  EXPECT_TRUE(target.at(0)->Equals(*Posix(0644)));
  EXPECT_EQ(target.at(5)->GetType(), 5);
  EXPECT_NE(target.at(5).get(), source.at(5).get());

  AclMap copy = CloneAclMap(source);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_NE(copy.at(0).get(), source.at(0).get());
  EXPECT_TRUE(AclMapEquals(copy, source));
}

}  // namespace

}  // namespace zuza
