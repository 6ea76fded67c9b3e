#include "fs_probes/fs_bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(FSBridgeImpl, AnswersTheLocalFileSystemsCapabilities) {
  FSBridgeImpl bridge("/data/folder");
  struct Row {
    const char* query;
    int64_t answer;
    int64_t expected;
  };
  const Row rows[] = {
      {"ReservedQueryA", bridge.ReservedQueryA(), 0},
      {"IsCloud", bridge.IsCloud(), 0},
      {"IsCaseSensitive", bridge.IsCaseSensitive(), 1},
      {"IsObjectStore", bridge.IsObjectStore(), 0},
      {"SupportsFolders", bridge.SupportsFolders(), 1},
      {"SupportsSymlinks", bridge.SupportsSymlinks(), 1},
      {"SupportsFileIds", bridge.SupportsFileIds(), 1},
      {"SupportsPathByFileId", bridge.SupportsPathByFileId(), 0},
      {"SupportsFinalPathByHandle", bridge.SupportsFinalPathByHandle(), 1},
      {"SupportsPermissions", bridge.SupportsPermissions(), 1},
      {"SupportsExtendedAttributes", bridge.SupportsExtendedAttributes(), 1},
      {"SupportsRename", bridge.SupportsRename(), 1},
      {"UsesInplaceDownloads", bridge.UsesInplaceDownloads(), 0},
      {"ReservedQueryB", bridge.ReservedQueryB(), 1},
      {"RequiresPreallocation", bridge.RequiresPreallocation(), 0},
      {"SupportsSetTimes", bridge.SupportsSetTimes(), 1},
      {"MinPartSize", bridge.MinPartSize(), 1},
      {"MaxPartSize", bridge.MaxPartSize(), -1},
      {"MaxPartCount", bridge.MaxPartCount(), -1},
      {"GetPathSeparator", bridge.GetPathSeparator(), 47},
      {"MeasuresPathInUtf8Bytes", bridge.MeasuresPathInUtf8Bytes(), 0},
      {"GetMaxPathLength", bridge.GetMaxPathLength(), 4096},
      {"GetMaxNameLength", bridge.GetMaxNameLength(), 255},
      {"ReservedLimit", bridge.ReservedLimit(), -1},
  };
  for (const Row& row : rows) EXPECT_EQ(row.answer, row.expected) << row.query;
  EXPECT_EQ(bridge.rootPath, "/data/folder");
}

TEST(FSBridgeImpl, ShortensNamesPast245BytesThoughNamesMayHave255) {
  FSBridgeImpl bridge("/data/folder");
  std::string kept(245, 'a');
  EXPECT_EQ(bridge.ShortenFileName(kept), kept);
  EXPECT_EQ(bridge.ShortenFileName(std::string(242, 'a') + ".txt"), std::string(241, 'a') + ".txt");
  EXPECT_EQ(bridge.ShortenFileName(std::string(255, 'a')).size(), 245u);
}

TEST(FSBridgeImpl, CreateDirectoryTreeReportsTheFailingStepsError) {
  TempDir dir;
  FSBridgeImpl bridge(dir.path());
  int error = 0;
  EXPECT_TRUE(bridge.CreateDirectoryTree(dir.Path("a/b/c"), &error));
  struct stat st;
  EXPECT_EQ(stat(dir.Path("a/b/c").c_str(), &st), 0);
  EXPECT_EQ(error, 0);

  dir.WriteFile("file", "x");
  EXPECT_FALSE(bridge.CreateDirectoryTree(dir.Path("file/sub"), &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_FALSE(bridge.CreateDirectoryTree(dir.Path("file/sub"), nullptr));
}

TEST(CreateFSBridge, LocalPathsGetTheLocalBridge) {
  const char* paths[] = {"/data/folder", "relative", "Cloud://s3/acct/bucket", "/x/cloud://s3/acct/bucket",
                         ""};
  for (const char* path : paths) {
    std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge(path);
    ASSERT_NE(dynamic_cast<FSBridgeImpl*>(bridge.get()), nullptr) << path;
    EXPECT_EQ(bridge->rootPath, path);
  }
}

// Until the cloud layer fills a provider's maker, its paths get no bridge.
TEST(CreateFSBridge, CloudPathsWithoutAProviderMakerGetNoBridge) {
  struct Case {
    const char* path;
    bool valid;
  };
  const Case cases[] = {
      {"cloud://s3/acct/bucket", true},  {"cloud://azure/acct/container/key", true},
      {"cloud://af/acct/share", true},   {"cloud://gs/acct/bucket", true},
      {"cloud://S3/acct/bucket", false}, {"cloud://s3x/acct/bucket", false},
      {"cloud://s3/acct", false},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    EXPECT_EQ(CreateFSBridge(c.path), nullptr) << c.path;
    if (c.valid) {
      EXPECT_TRUE(log.Contains(std::string("CreateFSBridge: no cloud storage bridge for ") + c.path))
          << c.path;
    } else {
      EXPECT_TRUE(log.Contains(std::string("CreateFSBridge: invalid cloud path ") + c.path)) << c.path;
      EXPECT_TRUE(log.Contains("assert failed")) << c.path;
    }
  }
}

TEST(CreateFSBridge, AProvidersMakerMakesItsBridgesUntilTakenOut) {
  std::vector<std::string> asked;
  SetCloudFSBridgeMaker("gs", [&](const std::string& path) -> std::shared_ptr<FSBridgeImplBase> {
    asked.push_back(path);
    return std::make_shared<FSBridgeImpl>(path);
  });
  std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge("cloud://gs/acct/bucket");
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->rootPath, "cloud://gs/acct/bucket");
  {
    CaptureLog log;
    // Another provider, and an invalid path of this one, as before.
    EXPECT_EQ(CreateFSBridge("cloud://s3/acct/bucket"), nullptr);
    EXPECT_EQ(CreateFSBridge("cloud://gs/acct"), nullptr);
    EXPECT_TRUE(log.Contains("CreateFSBridge: invalid cloud path cloud://gs/acct"));
  }
  EXPECT_EQ(asked, std::vector<std::string>{"cloud://gs/acct/bucket"});
  // The factory still goes first.
  SetFSBridgeFactory([](const std::string&) { return std::shared_ptr<FSBridgeImplBase>(); });
  EXPECT_EQ(CreateFSBridge("cloud://gs/acct/bucket"), nullptr);
  SetFSBridgeFactory(nullptr);
  SetCloudFSBridgeMaker("gs", nullptr);
  CaptureLog log;
  EXPECT_EQ(CreateFSBridge("cloud://gs/acct/bucket"), nullptr);
  EXPECT_TRUE(log.Contains("CreateFSBridge: no cloud storage bridge for cloud://gs/acct/bucket"));
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace

}  // namespace zuza
