#include "files/open_vavo_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/path_vector.h"
#include "files/stream_handle.h"
#include "files/symlink_handle.h"
#include "files/vavo_file_info.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(OpenVavoHandle, MakesAClosedUnlockedHandleOfTheKind) {
  struct Case {
    VavoHandleKind kind;
    VavoHandleKind made;
  };
  const Case cases[] = {
      {VavoHandleKind::kFile, VavoHandleKind::kFile},
      {VavoHandleKind::kEmptyFile, VavoHandleKind::kFile},
      {VavoHandleKind::kFolder, VavoHandleKind::kFolder},
      {VavoHandleKind::kSymlink, VavoHandleKind::kSymlink},
      {VavoHandleKind::kStream, VavoHandleKind::kStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::shared_ptr<VavoHandle> handle = OpenVavoHandle("/a/b/c", c.kind);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->GetKind(), c.made);
    EXPECT_EQ(handle->path, "/a/b/c");
    EXPECT_EQ(handle->GetName(), "c");
    EXPECT_FALSE(handle->IsOpen());
    // No local kind uploads in parts or ever needs reopening.
    EXPECT_FALSE(handle->OffersMultipartUpload());
    EXPECT_FALSE(handle->HasPendingUpload());
    EXPECT_FALSE(handle->ShouldClose());
  }
  // A stream's path is split into the file's path and the stream's name.
  std::shared_ptr<VavoHandle> stream = OpenVavoHandle(PathVector("/a//b/user.s/"), VavoHandleKind::kStream);
  EXPECT_EQ(stream->path, "/a/b/user.s");
  EXPECT_EQ(stream->GetName(), "user.s");
}

// Until a provider's row is filled, its cloud paths give no handle.
TEST(OpenVavoHandle, CloudPathsWithoutAProviderRowGiveNoHandle) {
  CaptureLog log;
  EXPECT_FALSE(OpenVavoHandle("cloud://s3/account/bucket/key", VavoHandleKind::kFile));
  EXPECT_FALSE(OpenVavoHandle("cloud://gs/account/bucket", VavoHandleKind::kFolder));
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("cloud://s3/account/bucket/key"));
}

TEST(OpenVavoHandle, AFactoryMakesTheHandlesItAnswersForUntilReset) {
  struct Reset {
    ~Reset() { SetVavoHandleFactory(nullptr); }
  } reset;
  std::shared_ptr<VavoHandle> made = std::make_shared<SymlinkHandle>("/made");
  std::vector<std::string> asked;
  SetVavoHandleFactory([&](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    asked.push_back(path);
    return kind == VavoHandleKind::kFile ? made : nullptr;
  });
  EXPECT_EQ(OpenVavoHandle("/a/f", VavoHandleKind::kFile), made);
  // Null leaves the path to the built-in kinds, cloud paths included.
  EXPECT_EQ(OpenVavoHandle("/a/d", VavoHandleKind::kFolder)->GetKind(), VavoHandleKind::kFolder);
  EXPECT_EQ(OpenVavoHandle(PathVector("/a//f"), VavoHandleKind::kFile), made);
  {
    CaptureLog log;
    EXPECT_FALSE(OpenVavoHandle("cloud://s3/account/bucket", VavoHandleKind::kFolder));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/a/f", "/a/d", "/a/f", "cloud://s3/account/bucket"}));

  SetVavoHandleFactory(nullptr);
  std::shared_ptr<VavoHandle> builtIn = OpenVavoHandle("/a/f", VavoHandleKind::kFile);
  EXPECT_NE(builtIn, made);
  EXPECT_EQ(builtIn->GetKind(), VavoHandleKind::kFile);
  EXPECT_EQ(asked.size(), 4u);
}

TEST(OpenVavoHandleDeathTest, KindsThatCannotBeStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OpenVavoHandle("cloud://s3/account/bucket/key", VavoHandleKind::kSymlink), "assert failed");
  EXPECT_DEATH(OpenVavoHandle("cloud://s3/account/bucket/key", VavoHandleKind::kStream), "assert failed");
  EXPECT_DEATH(OpenVavoHandle("/a", static_cast<VavoHandleKind>(6)), "assert failed");
  TempDir dir;
  EXPECT_DEATH(OpenVavoHandle(GetVavoFileInfo(dir.Path("missing"), 1)), "assert failed");
}

TEST(OpenVavoHandle, TakesKindAndPathFromFileInformation) {
  TempDir dir;
  dir.WriteFile("file", "data");
  dir.WriteFile("empty", "");
  dir.MakeDirs("folder");
  dir.Symlink("link", "file");
  const std::pair<const char*, VavoHandleKind> cases[] = {
      {"file", VavoHandleKind::kFile},
      {"empty", VavoHandleKind::kFile},
      {"folder", VavoHandleKind::kFolder},
      {"link", VavoHandleKind::kSymlink},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    std::shared_ptr<VavoHandle> handle = OpenVavoHandle(GetVavoFileInfo(dir.path() + "//" + name, 1));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->GetKind(), kind);
    EXPECT_EQ(handle->path, dir.Path(name));
  }
}

}  // namespace

}  // namespace zuza
