// Azure Files file information through GetVavoFileInfo against the share
// stand-in: files, folders found after a file miss, the share's root, the
// exact-spelling check of names the service matches without case, and the
// requests each answer costs.

#include "cloud_azure/af_file_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "azure_files_storage_fixture.h"
#include "files/vavo_file_info.h"

namespace zuza::azure_files_test {
namespace {

using AfFileInfoTest = AzureFilesStorageTest;

constexpr int64_t kStandInTime = 1767323045;  // 2026-01-02T03:04:05Z

TEST_F(AfFileInfoTest, FilesFoldersAndTheRoot) {
  share_.PutDirectory("a");
  share_.PutFile("a/f.txt", "hello");
  const VavoFileInfo file = GetVavoFileInfo("cloud://af/acct/share/a/f.txt", 0);
  EXPECT_TRUE(file.IsFile());
  EXPECT_TRUE(file.Exists());
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.GetMTime(), kStandInTime);
  EXPECT_EQ(file.GetCTime(), kStandInTime);
  EXPECT_EQ(file.GetATime(), kStandInTime);
  EXPECT_EQ(file.GetFileID(), VavoFileInfo::FileID(0, share_.Find("a/f.txt")->file_id));
  EXPECT_EQ(file.GetETag(), "0x8D15");
  EXPECT_EQ(Sent(), std::vector<std::string>{"HEAD /acct/share/a%2Ff.txt"});

  // A folder costs a file miss first, and has no ETag.
  const VavoFileInfo folder = GetVavoFileInfo("cloud://af/acct/share/a", 0);
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_EQ(folder.GetETag(), "");
  EXPECT_EQ(folder.GetFileID().low, share_.Find("a")->file_id);
  std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
            (std::vector<std::string>{"HEAD /acct/share/a", "HEAD /acct/share/a?restype=directory"}));

  const VavoFileInfo root = GetVavoFileInfo("cloud://af/acct/share/", 0);
  EXPECT_TRUE(root.IsDirectory());
  EXPECT_EQ(root.GetMTime(), 0);
  EXPECT_EQ(root.GetCTime(), 0);
  EXPECT_EQ(Sent().back(), "GET /acct/share/?maxresults=1&restype=directory&comp=list");

  const VavoFileInfo missing = GetVavoFileInfo("cloud://af/acct/share/none", 0);
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.IsFile());
  EXPECT_FALSE(missing.IsDirectory());
  EXPECT_EQ(missing.GetMTime(), -1);
}

TEST_F(AfFileInfoTest, ExactSpellingIsCheckedWithAOneEntryListing) {
  share_.PutDirectory("a");
  share_.PutFile("a/report.txt", "r");
  share_.PutFile("a/bc", "b");
  share_.PutDirectory("a/sub");
  struct Case {
    const char* path;
    int32_t error;
    int type;  // 1 file, 2 folder, 0 neither
    const char* finalPath;
  };
  const Case cases[] = {
      {"cloud://af/acct/share/a/Report.txt", ENOENT, 0, "cloud://af/acct/share/a/report.txt"},
      {"cloud://af/acct/share/a/b", ENOENT, 0, "cloud://af/acct/share/a/bc"},
      {"cloud://af/acct/share/a/zz", ENOENT, 0, ""},
      {"cloud://af/acct/share/a/report.txt", 0, 1, "cloud://af/acct/share/a/report.txt"},
      {"cloud://af/acct/share/a/sub", 0, 2, "cloud://af/acct/share/a/sub"},
  };
  for (const Case& c : cases) {
    const size_t before = Requests().size();
    const AfFileInfoImpl info(c.path, kAfFileInfoExactName);
    EXPECT_EQ(info.error, c.error) << c.path;
    EXPECT_EQ(info.Exists(), c.error != ENOENT) << c.path;
    EXPECT_EQ(info.IsFile(), c.type == 1) << c.path;
    EXPECT_EQ(info.IsDirectory(), c.type == 2) << c.path;
    EXPECT_EQ(info.finalPath, c.finalPath) << c.path;
    const std::vector<StandInRequest> all = Requests();
    ASSERT_GT(all.size(), before) << c.path;
    EXPECT_EQ(all[before].method, "GET") << c.path;
    EXPECT_EQ(all[before].Query("maxresults"), "1") << c.path;
    // The listing tells the type: one properties request of that type.
    EXPECT_EQ(all.size() - before, c.type == 0 ? 1u : 2u) << c.path;
    if (c.type == 2) {
      EXPECT_EQ(all.back().target, "/acct/share/a%2Fsub?restype=directory");
    }
  }
}

TEST_F(AfFileInfoTest, FinalPathsAreNotServedAndOtherFailuresLeaveThePathUndetermined) {
  share_.PutFile("f", "x");
  const AfFileInfoImpl final_path("cloud://af/acct/share/f", kFileInfoFinalPath);
  EXPECT_EQ(final_path.error, ENOSYS);
  EXPECT_TRUE(Requests().empty());

  share_.server().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  AfFileInfoImpl refused("cloud://af/acct/share/f", 0);
  EXPECT_EQ(refused.error, 403);
  EXPECT_TRUE(refused.Exists());
  EXPECT_FALSE(refused.IsFile());
  EXPECT_FALSE(refused.IsDirectory());
  EXPECT_EQ(Requests().size(), 1u);

  // Read again, the same object describes the file.
  EXPECT_TRUE(refused.Refresh(0));
  EXPECT_TRUE(refused.IsFile());
  EXPECT_EQ(refused.error, 0);
}

TEST_F(AfFileInfoTest, AnEntryGivesItsInformationWithoutARequest) {
  AfListingEntry entry;
  entry.type = 1;
  entry.size = 42;
  entry.lastWriteTime = 100;
  entry.creationTime = 50;
  entry.etag = "0x1";
  entry.name = "x.bin";
  entry.fileId = 7;
  const AfFileInfoImpl info("cloud://af/acct/share/dir", entry);
  EXPECT_EQ(info.path, "cloud://af/acct/share/dir/x.bin");
  EXPECT_EQ(info.finalPath, info.path);
  EXPECT_EQ(info.error, 0);
  EXPECT_TRUE(info.IsFile());
  EXPECT_EQ(info.GetSize(), 42);
  EXPECT_EQ(info.GetMTime(), 100);
  EXPECT_EQ(info.GetCTime(), 50);
  EXPECT_EQ(info.GetETag(), "0x1");
  EXPECT_EQ(info.GetFileID(), VavoFileInfo::FileID(0, 7));
  const AfFileInfoImpl at_root("cloud://af/acct/share/", entry);
  EXPECT_EQ(at_root.path, "cloud://af/acct/share/x.bin");
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace zuza::azure_files_test
