#include "fs_probes/test_cloud_storage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

TEST(TestCloudStorage, TheFolderBelowItsRootWritesDownloadsInPlace) {
  TempDir dir;
  const std::string root = dir.MakeDirs("cloud");
  {
    ScopedTestCloudStorage cloud(root);
    for (const std::string& path : {root, root + "/sub"}) {
      std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge(path);
      EXPECT_TRUE(bridge->UsesInplaceDownloads()) << path;
      EXPECT_TRUE(bridge->IsCloud()) << path;
      EXPECT_EQ(bridge->GetPathSeparator(), '/');
    }
    EXPECT_FALSE(CreateFSBridge(dir.Path("local"))->UsesInplaceDownloads());
    EXPECT_FALSE(CreateFSBridge(root + "x")->UsesInplaceDownloads());
  }
  EXPECT_FALSE(CreateFSBridge(root)->UsesInplaceDownloads());
}

TEST(TestCloudStorage, FileHandlesBelowTheRootUploadInPartsAndKeepTheRealFile) {
  TempDir dir;
  const std::string root = dir.MakeDirs("cloud");
  const std::string path = root + "/f";
  ScopedTestCloudStorage cloud(root);
  TestCloudStorage& storage = cloud.storage();

  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(path, VavoHandleKind::kFile);
  ASSERT_TRUE(handle->OffersMultipartUpload());
  int32_t err = 0;
  // Only an open handle uploads.
  EXPECT_FALSE(handle->BeginUpload(10, 4, false, "tmp", &err));
  EXPECT_EQ(err, EBADF);
  EXPECT_TRUE(storage.Uploads().empty());

  ASSERT_TRUE(handle->Open(OpenMode::kReadWrite, OpenOptions{}));
  EXPECT_TRUE(handle->BeginUpload(10, 4, false, "tmp", &err));
  EXPECT_EQ(handle->WriteAt(TextBytes("data"), 0, nullptr), 4u);
  EXPECT_EQ(ContentsOf(path), "data");
  // The upload belongs to the file: a new handle sees it.
  EXPECT_TRUE(OpenVavoHandle(path, VavoHandleKind::kEmptyFile)->HasPendingUpload());

  storage.FailUploads(EIO);
  EXPECT_FALSE(handle->BeginUpload(10, 4, true, "tmp", &err));
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(handle->lastError, EIO);
  EXPECT_EQ(storage.Uploads(),
            (std::vector<TestUploadCall>{{path, 10, 4, false, "tmp"}, {path, 10, 4, true, "tmp"}}));

  EXPECT_TRUE(handle->AbortUpload(&err));
  EXPECT_FALSE(handle->HasPendingUpload());
  EXPECT_FALSE(handle->AbortUpload(&err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(storage.Aborted(), std::vector<std::string>{path});

  // An upload an earlier run left behind.
  storage.SetUploadInProgress(root + "/g", true);
  EXPECT_TRUE(OpenVavoHandle(root + "/g", VavoHandleKind::kFile)->HasPendingUpload());

  EXPECT_FALSE(handle->ShouldClose());
  storage.SetStale(true);
  EXPECT_TRUE(handle->ShouldClose());
  EXPECT_EQ(storage.StaleChecks(), 2);
}

TEST(TestCloudStorage, OtherPathsAndKindsGetTheBuiltInHandlesAndTheScopeRestoresThem) {
  TempDir dir;
  const std::string root = dir.MakeDirs("cloud");
  {
    ScopedTestCloudStorage cloud(root);
    EXPECT_FALSE(OpenVavoHandle(dir.Path("f"), VavoHandleKind::kFile)->OffersMultipartUpload());
    EXPECT_FALSE(OpenVavoHandle(root + "x/f", VavoHandleKind::kFile)->OffersMultipartUpload());
    std::shared_ptr<VavoHandle> folder = OpenVavoHandle(root + "/d", VavoHandleKind::kFolder);
    EXPECT_EQ(folder->GetKind(), VavoHandleKind::kFolder);
    EXPECT_FALSE(folder->OffersMultipartUpload());
  }
  EXPECT_FALSE(OpenVavoHandle(root + "/f", VavoHandleKind::kFile)->OffersMultipartUpload());
}

}  // namespace

}  // namespace zuza
