#include "files/vavo_file_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr uint32_t kOrdinaryRead = 1;

struct Expected {
  const char* name;
  int32_t error;
  bool exists, file, directory, symlink;
  FileEntryType entry_type;
};

TEST(VavoFileInfo, ReportsEachKindOfEntryAsItself) {
  TempDir dir;
  dir.WriteFile("empty", "");
  dir.WriteFile("one", "x");
  dir.MakeDirs("folder");
  dir.Symlink("to_folder", dir.Path("folder"));
  dir.Symlink("dangling", dir.Path("nothing"));
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);

  const Expected cases[] = {
      {"missing", ENOENT, false, false, false, false, FileEntryType::kNone},
      {"one/below", ENOTDIR, false, false, false, false, FileEntryType::kNone},
      {"empty", 0, true, true, false, false, FileEntryType::kEmptyFile},
      {"one", 0, true, true, false, false, FileEntryType::kFile},
      {"folder", 0, true, false, true, false, FileEntryType::kDirectory},
      {"to_folder", 0, true, false, false, true, FileEntryType::kSymlink},
      {"dangling", 0, true, false, false, true, FileEntryType::kSymlink},
      {"fifo", 0, true, false, false, false, FileEntryType::kNone},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.name);
    VavoFileInfo info = GetVavoFileInfo(dir.Path(e.name), kOrdinaryRead);
    EXPECT_EQ(info.GetError(), e.error);
    EXPECT_EQ(info.Exists(), e.exists);
    EXPECT_EQ(info.IsFile(), e.file);
    EXPECT_EQ(info.IsDirectory(), e.directory);
    EXPECT_EQ(info.IsSymlink(), e.symlink);
    EXPECT_EQ(info.GetEntryType(), e.entry_type);
    EXPECT_EQ(info.GetCTime(), -1);
    EXPECT_EQ(info.GetETag(), "");
    EXPECT_EQ(info.GetPath(), dir.Path(e.name));
    EXPECT_EQ(info.GetFinalPath(), "");
  }

  VavoFileInfo missing = GetVavoFileInfo(dir.Path("missing"), kOrdinaryRead);
  EXPECT_EQ(missing.GetSize(), 0);
  EXPECT_EQ(missing.GetDeviceID(), -1);
  EXPECT_FALSE(missing.GetFileID().IsSet());

  VavoFileInfo link = GetVavoFileInfo(dir.Path("to_folder"), kOrdinaryRead);
  EXPECT_EQ(link.GetLinkTarget(), dir.Path("folder"));
  EXPECT_EQ(GetVavoFileInfo(dir.Path("dangling"), kOrdinaryRead).GetLinkTarget(), dir.Path("nothing"));
}

TEST(VavoFileInfo, ReadsTheStatusOfALocalFile) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "hello");
  ASSERT_EQ(chmod(path.c_str(), 0751), 0);
  struct timespec times[2] = {{1500000000, 123}, {1600000000, 456}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);

  VavoFileInfo info = GetVavoFileInfo(path, kOrdinaryRead | kFileInfoFinalPath);
  EXPECT_EQ(info.GetSize(), 5);
  EXPECT_EQ(info.GetATime(), 1500000000);
  EXPECT_EQ(info.GetMTime(), 1600000000);
  EXPECT_EQ(info.GetPermissions(), 0751u);
  EXPECT_TRUE(info.IsExecutable());
  EXPECT_EQ(info.GetUid(), st.st_uid);
  EXPECT_EQ(info.GetGid(), st.st_gid);
  EXPECT_EQ(info.GetDeviceID(), static_cast<int64_t>(st.st_dev));
  EXPECT_EQ(info.GetFileID(), VavoFileInfo::FileID(st.st_dev, st.st_ino));
  EXPECT_EQ(info.GetFinalPath(), path);
  EXPECT_TRUE(info.HasPath());

  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(GetVavoFileInfo(path, kOrdinaryRead).IsExecutable());
}

TEST(VavoFileInfo, NamesTheOwnerAndGroupFromTheSystemDatabases) {
  TempDir dir;
  VavoFileInfo info = GetVavoFileInfo(dir.WriteFile("f", ""), kOrdinaryRead);
  if (geteuid() == 0) {
    EXPECT_EQ(info.GetOwnerName(), "root");
  } else {
    EXPECT_FALSE(info.GetOwnerName().empty());
  }
  EXPECT_FALSE(info.GetGroupName().empty());
  // An id nobody has: no name, no failure.
  if (geteuid() == 0 && lchown(info.GetPath().c_str(), 54321, 54321) == 0) {
    info.Refresh(kOrdinaryRead);
    EXPECT_EQ(info.GetOwnerName(), "");
    EXPECT_EQ(info.GetGroupName(), "");
  }
}

TEST(VavoFileInfo, CopiesShareOneObjectAndRefreshReadsAgain) {
  TempDir dir;
  std::string path = dir.Path("later");
  VavoFileInfo info = GetVavoFileInfo(path, kOrdinaryRead);
  VavoFileInfo copy = info;
  EXPECT_FALSE(info.Exists());

  dir.WriteFile("later", "abc");
  EXPECT_TRUE(copy.Refresh(kOrdinaryRead));
  EXPECT_TRUE(info.Exists());
  EXPECT_EQ(info.GetError(), 0);
  EXPECT_EQ(info.GetSize(), 3);

  // A failed refresh keeps the last good values but reports the error.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(info.Refresh(kOrdinaryRead));
  EXPECT_EQ(info.GetError(), ENOENT);
  EXPECT_EQ(info.GetSize(), 3);
  EXPECT_FALSE(info.IsFile());
  EXPECT_EQ(info.GetEntryType(), FileEntryType::kNone);

  info.SetError(13);
  EXPECT_EQ(copy.GetError(), 13);
  EXPECT_TRUE(copy.Exists());
}

TEST(VavoFileInfo, AnEmptyInformationHasNoPathAndNoType) {
  VavoFileInfo info;
  EXPECT_FALSE(info.HasPath());
  EXPECT_EQ(info.GetError(), 0);
  EXPECT_TRUE(info.Exists());
  EXPECT_EQ(info.GetEntryType(), FileEntryType::kNone);
  EXPECT_EQ(info.GetDeviceID(), -1);
  EXPECT_FALSE(info.GetFileID().IsSet());
}

TEST(VavoFileInfo, CloudPathsGiveAnErrorAndAreNeverLookedUpLocally) {
  TempDir dir;
  // A local directory literally named "cloud:" must not answer for it.
  ScopedWorkingDirectory in_dir(dir.path());
  dir.MakeDirs("cloud:/s3/bucket");
  dir.WriteFile("cloud:/s3/bucket/object", "local");
  VavoFileInfo info = GetVavoFileInfo("cloud:/s3/bucket/object", kOrdinaryRead);
  EXPECT_EQ(info.GetError(), EOPNOTSUPP);
  EXPECT_FALSE(info.IsFile());
  EXPECT_EQ(info.GetSize(), 0);
  EXPECT_FALSE(info.Refresh(kOrdinaryRead));
  EXPECT_EQ(info.GetSize(), 0);

  // A provider nobody serves is a programming error; the answer is the same.
  CaptureLog log;
  dir.MakeDirs("cloud:/ftp/host/share");
  VavoFileInfo unknown = GetVavoFileInfo("cloud:/ftp/host/share", kOrdinaryRead);
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_EQ(unknown.GetError(), EOPNOTSUPP);
  EXPECT_FALSE(unknown.IsDirectory());
}

TEST(VavoFileInfo, SearchRefusedMeansSomethingMayBeThere) {
  TempDir dir;
  std::string closed = dir.MakeDirs("closed");
  dir.WriteFile("closed/f", "");
  ASSERT_EQ(chmod(closed.c_str(), 0), 0);
  int status = RunUnprivileged(dir.path().c_str(), [](void*) {
    VavoFileInfo info = GetVavoFileInfo("closed/f", kOrdinaryRead);
    return info.GetError() == EACCES && info.Exists() && !info.IsFile() ? 0 : 1;
  }, nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot act as another user";
  EXPECT_EQ(status, 0);
}

TEST(VavoFileInfo, ListsExtendedAttributesWithValues) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "");
  if (lsetxattr(path.c_str(), "user.one", "abc", 3, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(lsetxattr(path.c_str(), "user.empty", "", 0, 0), 0);
  std::string long_name = "user." + std::string(200, 'n');
  std::string big(1000, 'v');
  ASSERT_EQ(lsetxattr(path.c_str(), long_name.c_str(), big.data(), big.size(), 0), 0);
  // Enough names to outgrow the first listing buffer.
  for (int i = 0; i < 8; ++i) {
    std::string name = "user." + std::string(150, static_cast<char>('a' + i));
    ASSERT_EQ(lsetxattr(path.c_str(), name.c_str(), "z", 1, 0), 0);
  }

  VavoFileInfo info = GetVavoFileInfo(path, kOrdinaryRead);
  EXPECT_TRUE(info.GetExtendedAttributes().empty());
  ASSERT_TRUE(info.LoadExtendedAttributes());
  const auto& attributes = info.GetExtendedAttributes();
  EXPECT_EQ(attributes.size(), 10u);
  bool saw_one = false, saw_long = false;
  for (const FileExtendedAttribute& a : attributes) {
    EXPECT_NE(a.name, "user.empty");
    if (a.name == "user.one") saw_one = a.size == 3;
    if (a.name == long_name) saw_long = a.size == 1000;
  }
  EXPECT_TRUE(saw_one);
  EXPECT_TRUE(saw_long);

  VavoFileInfo missing = GetVavoFileInfo(dir.Path("missing"), kOrdinaryRead);
  EXPECT_FALSE(missing.LoadExtendedAttributes());
  EXPECT_EQ(missing.GetError(), ENOENT);
  EXPECT_TRUE(info.LoadAcl(0));
}

TEST(FileID, IdentifiesAFileAcrossLinksAndRenames) {
  TempDir dir;
  std::string path = dir.WriteFile("a", "x");
  ASSERT_EQ(link(path.c_str(), dir.Path("b").c_str()), 0);
  VavoFileInfo::FileID id = GetVavoFileInfo(path, kOrdinaryRead).GetFileID();
  EXPECT_TRUE(id.IsSet());
  EXPECT_EQ(GetVavoFileInfo(dir.Path("b"), kOrdinaryRead).GetFileID(), id);
  ASSERT_EQ(rename(path.c_str(), dir.Path("c").c_str()), 0);
  EXPECT_EQ(GetVavoFileInfo(dir.Path("c"), kOrdinaryRead).GetFileID(), id);
  EXPECT_TRUE(GetVavoFileInfo(dir.WriteFile("d", ""), kOrdinaryRead).GetFileID().Differs(id));
}

TEST(FileID, ComparesPrintsAndConvertsItsForms) {
  VavoFileInfo::FileID one_zero(1, 0);
  EXPECT_TRUE(one_zero.IsSet());
  EXPECT_TRUE(VavoFileInfo::FileID(0, 1).IsSet());
  EXPECT_FALSE(VavoFileInfo::FileID().IsSet());
  EXPECT_TRUE(one_zero < VavoFileInfo::FileID(1, 5));
  EXPECT_FALSE(VavoFileInfo::FileID(1, 5) < one_zero);
  EXPECT_TRUE(VavoFileInfo::FileID(0, UINT64_MAX) < one_zero);
  EXPECT_EQ(one_zero.ToString(), "1:0");
  EXPECT_EQ(VavoFileInfo::FileID(UINT64_MAX, 42).ToString(), "18446744073709551615:42");
  EXPECT_EQ(FormatString("id %O", Printable(VavoFileInfo::FileID(7, 9).Fmt())), "id 7:9");
  // Every entry and every key of a folder's file-id index holds one: the two
  // numbers alone, no table pointer of a printable object beside them.
  EXPECT_EQ(sizeof(VavoFileInfo::FileID), 2 * sizeof(uint64_t));

  VavoFileInfo::FileID id(0x0102030405060708, 0x1112131415161718);
  ByteVector bytes;
  id.AppendTo(&bytes);
  const uint8_t expected[] = {8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(bytes, ByteVector(expected, sizeof expected));
  EXPECT_EQ(VavoFileInfo::FileID(bytes), id);

  CaptureLog log;
  bytes.pop_back();
  EXPECT_FALSE(VavoFileInfo::FileID(bytes).IsSet());
  EXPECT_TRUE(log.Contains("assert failed"));

  BencodedDict dict;
  dict.SetInt64("id_high", 7);
  dict.SetInt64("id_low", -1);
  EXPECT_EQ(VavoFileInfo::FileID(dict), VavoFileInfo::FileID(7, UINT64_MAX));
  BencodedDict only_low;
  only_low.SetInt64("id_low", 3);
  EXPECT_EQ(VavoFileInfo::FileID(only_low), VavoFileInfo::FileID(0, 3));
}

TEST(FileID, SerializesIntoTheCallersDictionaryAndReadsBack) {
  VavoSerializer out;
  out.AppendRaw("d");
  VavoFileInfo::FileID(UINT64_MAX, 3).Serialize(&out);
  out.AppendRaw("e");
  ByteVector bytes;
  ASSERT_EQ(out.CopyTo(&bytes), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "d7:id_highi-1e6:id_lowi3ee");
  BencEntity parsed;
  ASSERT_TRUE(ParseBencodedWhole(bytes.data(), bytes.size(), &parsed));
  EXPECT_EQ(VavoFileInfo::FileID(*parsed.AsDict()), VavoFileInfo::FileID(UINT64_MAX, 3));
}

}  // namespace

}  // namespace zuza
