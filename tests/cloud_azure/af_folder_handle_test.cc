// The Azure Files folder handle against the share stand-in: creating an
// existing folder, deleting one alone or with its tree (file deletes in
// flight together, subfolders depth first, read-only entries cleared), and
// where a failure stops a tree deletion.

#include "cloud_azure/af_folder_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "azure_files_fixture.h"
#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/azure_credentials.h"

namespace zuza::azure_files_test {
namespace {

class AfFolderHandleTest : public AzureFilesTest {
 protected:
  // Room for the held deletes and those that follow them.
  int32_t WorkerPoolSize() const override { return 4; }

  void SetUp() override {
    AzureFilesTest::SetUp();
    SetAzureFilesCredentials(Credentials());
  }

  static size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    const auto found = std::find(lines.begin(), lines.end(), line);
    EXPECT_NE(found, lines.end()) << line;
    return static_cast<size_t>(found - lines.begin());
  }

  // d holds f1, f2, f2s/{g}, f3, listed in that order.
  void PutTree() {
    share_.PutDirectory("d");
    share_.PutFile("d/f1", "1");
    share_.PutFile("d/f2", "2");
    share_.PutDirectory("d/f2s");
    share_.PutFile("d/f2s/g", "g");
    share_.PutFile("d/f3", "3");
  }

  static std::function<bool(const StandInRequest&)> Deleting(std::string target) {
    return [target](const StandInRequest& request) { return request.method == "DELETE" && request.target == target; };
  }
};

TEST_F(AfFolderHandleTest, TreeDeletionSendsFileDeletesTogetherAndTheFolderLast) {
  PutTree();
  // The answers to f1 and f2 wait: the subfolder is deleted meanwhile, and
  // the folder only after every file delete was answered.
  share_.server().AddFault({StandInFault::Kind::kHold, 0, "", Deleting("/acct/share/d%2Ff1")});
  share_.server().AddFault({StandInFault::Kind::kHold, 0, "", Deleting("/acct/share/d%2Ff2")});
  AfFolderHandle handle("cloud://af/acct/share/d");
  bool deleted = false;
  int32_t err = 0;
  std::thread deleter([&] { deleted = handle.Delete(true, &err); });
  const bool held = share_.server().WaitForHeld(2) && share_.server().WaitForRequests(7);
  std::vector<std::string> sent = Sent();
  if (!held) share_.server().ReleaseHeld();
  ASSERT_TRUE(held) << (deleter.join(), "");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELETE /acct/share/d?restype=directory"), 0);
  EXPECT_LT(IndexOf(sent, "GET /acct/share/d%2Ff2s?restype=directory&comp=list"),
            IndexOf(sent, "DELETE /acct/share/d%2Ff2s%2Fg"));
  EXPECT_LT(IndexOf(sent, "DELETE /acct/share/d%2Ff2s%2Fg"), IndexOf(sent, "DELETE /acct/share/d%2Ff2s?restype=directory"));
  share_.server().ReleaseHeld();
  deleter.join();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(err, 0);

  sent = Sent();
  // Two listing pages of d, three file deletes, f2s listed, emptied and
  // deleted, then d.
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent.front(), "GET /acct/share/d?restype=directory&comp=list");
  EXPECT_EQ(sent.back(), "DELETE /acct/share/d?restype=directory");
  // f3 is started only once the subfolder is gone.
  EXPECT_LT(IndexOf(sent, "DELETE /acct/share/d%2Ff2s?restype=directory"), IndexOf(sent, "DELETE /acct/share/d%2Ff3"));
  for (const char* file : {"DELETE /acct/share/d%2Ff1", "DELETE /acct/share/d%2Ff2", "DELETE /acct/share/d%2Ff3"}) {
    EXPECT_EQ(std::count(sent.begin(), sent.end(), file), 1) << file;
  }
  EXPECT_FALSE(share_.Find("d"));
}

TEST_F(AfFolderHandleTest, ReadOnlyEntriesOfATreeAreClearedAndDeleted) {
  share_.PutDirectory("d");
  share_.PutFile("d/ro", "x", "ReadOnly");
  share_.PutFile("d/rw", "y");
  AfFolderHandle handle("cloud://af/acct/share/d");
  int32_t err = 0;
  ASSERT_TRUE(handle.Delete(true, &err));
  EXPECT_EQ(err, 0);
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELETE /acct/share/d%2Fro"), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT /acct/share/d%2Fro?comp=properties"), 1);
  EXPECT_FALSE(share_.Find("d"));
}

TEST_F(AfFolderHandleTest, AFailedFileDeleteLetsTheOthersFinishAndKeepsTheFolder) {
  PutTree();
  share_.server().AddFault({StandInFault::Kind::kStatus, 403, "", Deleting("/acct/share/d%2Ff2")});
  AfFolderHandle handle("cloud://af/acct/share/d");
  int32_t err = 0;
  EXPECT_FALSE(handle.Delete(true, &err));
  EXPECT_EQ(err, 403);
  EXPECT_EQ(handle.lastError, 403);
  EXPECT_TRUE(share_.Find("d"));
  EXPECT_TRUE(share_.Find("d/f2"));
  EXPECT_FALSE(share_.Find("d/f1"));
  EXPECT_FALSE(share_.Find("d/f3"));
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELETE /acct/share/d?restype=directory"), 0);
}

TEST_F(AfFolderHandleTest, ASubfolderThatCannotBeListedStopsTheDeletion) {
  PutTree();
  share_.server().AddFault({StandInFault::Kind::kStatus, 404, "", [](const StandInRequest& request) {
                              return request.path == "/acct/share/d%2Ff2s";
                            }});
  AfFolderHandle handle("cloud://af/acct/share/d");
  int32_t err = 0;
  EXPECT_FALSE(handle.Delete(true, &err));
  EXPECT_EQ(err, ENOENT);
  for (const char* kept : {"d", "d/f2s", "d/f2s/g", "d/f3"}) EXPECT_TRUE(share_.Find(kept)) << kept;
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "DELETE /acct/share/d%2Ff3"), 0);
}

TEST_F(AfFolderHandleTest, DeletingOneFolderAloneNeedsItEmpty) {
  PutTree();
  AfFolderHandle full("cloud://af/acct/share/d");
  int32_t err = 0;
  EXPECT_FALSE(full.Delete(false, &err));
  EXPECT_EQ(err, 409);
  share_.PutDirectory("e");
  AfFolderHandle empty("cloud://af/acct/share/e");
  const size_t before = Requests().size();
  EXPECT_TRUE(empty.Delete(false, &err));
  EXPECT_EQ(Requests().size(), before + 1);
  EXPECT_FALSE(share_.Find("e"));
}

TEST_F(AfFolderHandleTest, CreateTakesAnExistingFolderButNeedsItsParent) {
  AfFolderHandle handle("cloud://af/acct/share/n");
  EXPECT_TRUE(handle.Create(false));
  ASSERT_TRUE(share_.Find("n"));
  EXPECT_TRUE(share_.Find("n")->directory);
  EXPECT_TRUE(handle.Create(false));
  EXPECT_EQ(Requests().back().target, "/acct/share/n?restype=directory");
  EXPECT_EQ(handle.lastError, 0);
  AfFolderHandle orphan("cloud://af/acct/share/x/y");
  EXPECT_FALSE(orphan.Create(false));
  EXPECT_EQ(orphan.lastError, ENOENT);
}

TEST_F(AfFolderHandleTest, TimesAndAttributesOfAFolder) {
  share_.PutDirectory("d");
  AfFolderHandle handle("cloud://af/acct/share/d");
  ASSERT_TRUE(handle.SetAttributes(kAfAttributeHidden, nullptr));
  EXPECT_EQ(share_.Find("d")->attributes, "Hidden | Directory");
  ASSERT_TRUE(handle.SetTimes(0, -1, nullptr));
  const StandInRequest sent = Requests().back();
  EXPECT_EQ(sent.target, "/acct/share/d?comp=properties&restype=directory");
  EXPECT_EQ(sent.Header("x-ms-file-last-write-time"), "1970-01-01T00:00:00.0000000Z");
  EXPECT_EQ(sent.Header("x-ms-file-creation-time"), "preserve");
  EXPECT_EQ(sent.Header("x-ms-file-attributes"), "preserve");
  int32_t err = 0;
  AfFolderHandle missing("cloud://af/acct/share/none");
  EXPECT_FALSE(missing.SetTimes(0, 0, &err));
  EXPECT_EQ(err, ENOENT);
}

TEST_F(AfFolderHandleTest, HasNoContentsAndSendsNothingForThem) {
  share_.PutFile("f", "x");
  AfFolderHandle handle("cloud://af/acct/share/d");
  EXPECT_TRUE(handle.Open(OpenMode::kReadWrite, OpenOptions{}));
  EXPECT_TRUE(handle.IsOpen());
  uint8_t byte = 0;
  IoResult result{1, 1};
  EXPECT_EQ(handle.Read({&byte, 1}), 0u);
  EXPECT_EQ(handle.Write({&byte, 1}), 0u);
  EXPECT_EQ(handle.ReadAt({&byte, 1}, 0, &result), 0u);
  EXPECT_EQ(handle.WriteAt({&byte, 1}, 0, &result), 0u);
  EXPECT_FALSE(handle.Seek(0));
  EXPECT_FALSE(handle.Truncate(0, nullptr));
  EXPECT_FALSE(handle.CopyFrom("cloud://af/acct/share/f", VavoHandleKind::kFile));
  EXPECT_EQ(handle.GetKind(), VavoHandleKind::kFolder);
  handle.Close();
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace zuza::azure_files_test
