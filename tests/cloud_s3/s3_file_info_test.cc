// The file information of paths in a bucket of the S3 stand-in: objects,
// folders by content type, by marker object and by anything below them,
// refusals, and entries of a listing.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_credentials.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_storage_provider.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"
#include "s3_exchange_fixture.h"

namespace zuza::s3_test {
namespace {

using S3FileInfoTest = S3BucketTest;

std::function<bool(const StandInRequest&)> Method(std::string method) {
  return [method](const StandInRequest& request) { return request.method == method; };
}

TEST_F(S3FileInfoTest, PathsAreFilesFoldersOrMissing) {
  struct Case {
    const char* name;
    std::string key;
    std::vector<StandInFault> faults;
    int32_t error;
    bool exists, file, folder;
    int64_t size, mtime;
    size_t requests;
  };
  stand_in_.Put("file.txt", "12345", "text/plain");
  stand_in_.Put("typed", "abc", "application/directory");
  stand_in_.Put("cased", "abc", "Application/Directory");
  stand_in_.Put("marked/", "");
  stand_in_.Put("implied/child", "x");
  stand_in_.Put("lookalikeX", "x");
  const Case cases[] = {
      {"an object", "file.txt", {}, 0, true, true, false, 5, S3StandIn::kMtime, 1},
      {"a folder by content type keeps the object's size and time", "typed", {}, 0, true, false, true, 3,
       S3StandIn::kMtime, 1},
      {"the content type compares exactly", "cased", {}, 0, true, true, false, 3, S3StandIn::kMtime, 1},
      {"only the marker object below the key", "marked", {}, 0, true, false, true, 0, -1, 2},
      {"only an object below the key", "implied", {}, 0, true, false, true, 0, -1, 2},
      {"an object whose key only begins with the key", "lookalike", {}, ENOENT, false, false, false, 0, -1, 2},
      {"a refused HEAD", "file.txt", {{StandInFault::Kind::kStatus, 403, "", Method("HEAD")}}, 403, true, false, false, 0,
       -1, 1},
      {"a refused listing", "nothing", {{StandInFault::Kind::kStatus, 403, "", Method("GET")}}, 403, true, false, false,
       0, -1, 2},
      {"a listing not found", "nothing", {{StandInFault::Kind::kStatus, 404, "", Method("GET")}}, ENOENT, false, false,
       false, 0, -1, 2},
      {"the bucket", "", {}, 0, true, false, true, 0, -1, 1},
      {"a bucket not found", "", {{StandInFault::Kind::kStatus, 404, "", Method("HEAD")}}, ENOENT, false, false, false,
       0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const StandInFault& fault : c.faults) stand_in_.frame().AddFault(fault);
    const size_t before = stand_in_.frame().requests().size();
    const std::string path = "cloud://s3/acct/bkt/" + c.key;
    const S3FileInfoImpl info(path);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.Exists(), c.exists);
    EXPECT_EQ(info.IsFile(), c.file);
    EXPECT_EQ(info.IsDirectory(), c.folder);
    EXPECT_EQ(info.GetSize(), c.size);
    EXPECT_EQ(info.GetMTime(), c.mtime);
    EXPECT_EQ(info.GetATime(), c.mtime);
    EXPECT_EQ(info.GetCTime(), -1);
    EXPECT_EQ(info.finalPath, c.error == 0 ? path : "");
    EXPECT_EQ(stand_in_.frame().requests().size() - before, c.requests);
  }
  EXPECT_EQ(S3FileInfoImpl("cloud://s3/acct/bkt/file.txt").GetETag(), Md5Hex("12345"));
  EXPECT_EQ(sleeps().size(), 0u);
}

TEST_F(S3FileInfoTest, TheStorageTableReachesTheBackend) {
  stand_in_.Put("dir/file.txt", "12345");
  SetS3CloudStorageProvider();
  const VavoFileInfo file = GetVavoFileInfo("cloud://s3/acct/bkt/dir/file.txt", 1);
  const VavoFileInfo folder = GetVavoFileInfo("cloud://s3/acct/bkt/dir", 1);
  SetCloudStorageProvider("s3", {});
  SetCloudFSBridgeMaker("s3", {});
  EXPECT_TRUE(file.IsFile());
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_TRUE(folder.IsDirectory());
}

TEST(S3FileInfoFromEntry, AnEntryWithoutETagIsAFolder) {
  const S3FileInfoImpl file("cloud://s3/acct/bkt/dir", ListObjectsEntry{"dir/a b.txt", "e1", 77, 12});
  EXPECT_EQ(file.path, "cloud://s3/acct/bkt/dir/a b.txt");
  EXPECT_EQ(file.finalPath, file.path);
  EXPECT_TRUE(file.IsFile());
  EXPECT_EQ(file.GetSize(), 12);
  EXPECT_EQ(file.GetMTime(), 77);
  EXPECT_EQ(file.GetETag(), "e1");
  const S3FileInfoImpl folder("cloud://s3/acct/bkt/dir", ListObjectsEntry{"dir/sub", "", 5, 3});
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_TRUE(folder.Exists());
  EXPECT_EQ(folder.GetSize(), 3);
  EXPECT_EQ(folder.GetMTime(), 5);
  EXPECT_EQ(folder.GetDeviceID(), -1);
  EXPECT_FALSE(folder.GetFileID().IsSet());
}

}  // namespace
}  // namespace zuza::s3_test
