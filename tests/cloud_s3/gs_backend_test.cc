// Provider "gs" against the S3 stand-in in its Google form, inside the
// namespaces of gs_exchange_fixture.h with the stand-in's GSCredentials
// stored: file information through the storage table, folder handles
// (markers, recursive deletes that send no DELETE of the folder's own key),
// the directory enumerator over several pages, and the bridge's answers.

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/url.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_folder_handle.h"
#include "cloud_s3/s3_fs_bridge.h"
#include "cloud_s3/s3_storage_provider.h"
#include "files/cloud_storage_providers.h"
#include "files/directory_iterator.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"
#include "gs_exchange_fixture.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::s3_test::gs_backend {
namespace {

constexpr char kRoot[] = "cloud://gs/acct/bkt";

std::function<bool(const StandInRequest&)> Method(std::string method) {
  return [method](const StandInRequest& request) { return request.method == method; };
}

std::function<bool(const StandInRequest&)> Deleting(std::string key) {
  return [key](const StandInRequest& request) {
    return request.method == "DELETE" && UrlDecode(request.path) == "/" + key;
  };
}

// The keys of the DELETEs sent since request number from, in order.
std::vector<std::string> DeletedKeys(GSExchange& gs, size_t from = 0) {
  std::vector<std::string> keys;
  const std::vector<StandInRequest> requests = gs.stand_in_.frame().requests();
  for (size_t i = from; i < requests.size(); ++i) {
    if (requests[i].method == "DELETE") keys.push_back(UrlDecode(requests[i].path).substr(1));
  }
  return keys;
}

// The stand-in's credentials stored for its bucket, and the "gs" row set,
// for the body's length.
void RunAsGoogleBucket(const std::function<void(GSExchange&)>& body) {
  RunAsGoogle([&](GSExchange& gs) {
    SetGSCredentials(gs.Credentials());
    SetGSCloudStorageProvider();
    body(gs);
    SetCloudStorageProvider("gs", {});
    SetCloudFSBridgeMaker("gs", {});
  });
}

TEST(GSFileInfo, PathsAreFilesFoldersOrMissing) {
  RunAsGoogleBucket([](GSExchange& gs) {
    struct Case {
      const char* name;
      std::string key;
      std::vector<StandInFault> faults;
      int32_t error;
      bool exists, file, folder;
      int64_t size, mtime;
      size_t requests;
    };
    gs.stand_in_.Put("file.txt", "12345", "text/plain");
    gs.stand_in_.Put("typed", "abc", "application/directory");
    gs.stand_in_.Put("marked/", "");
    gs.stand_in_.Put("lookalikeX", "x");
    gs.stand_in_.Put("implied/child", "x");
    gs.stand_in_.Put("cased", "abc", "Application/Directory");
    gs.stand_in_.Put("parameters", "abc", "application/directory; charset=utf-8");
    const Case cases[] = {
        {"an object", "file.txt", {}, 0, true, true, false, 5, S3StandIn::kMtime, 1},
        {"a folder by content type", "typed", {}, 0, true, false, true, 3, S3StandIn::kMtime, 1},
        {"only the marker object below the key", "marked", {}, 0, true, false, true, 0, -1, 2},
        {"an object whose key only begins with the key", "lookalike", {}, ENOENT, false, false, false, 0, -1, 2},
        {"a refused HEAD", "file.txt", {{StandInFault::Kind::kStatus, 403, "", Method("HEAD")}}, 403, true, false,
         false, 0, -1, 1},
        {"the bucket", "", {}, 0, true, false, true, 0, -1, 1},
        {"only an object below the key", "implied", {}, 0, true, false, true, 0, -1, 2},
        {"a content type in other letter case", "cased", {}, 0, true, true, false, 3, S3StandIn::kMtime, 1},
        {"a content type with parameters", "parameters", {}, 0, true, true, false, 3, S3StandIn::kMtime, 1},
        {"a listing not found", "nothing", {{StandInFault::Kind::kStatus, 404, "", Method("GET")}}, ENOENT, false,
         false, false, 0, -1, 2},
        {"a refused listing", "nothing", {{StandInFault::Kind::kStatus, 403, "", Method("GET")}}, 403, true, false,
         false, 0, -1, 2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Once for each of the two lookups.
      for (const StandInFault& fault : c.faults) {
        gs.stand_in_.frame().AddFault(fault);
        gs.stand_in_.frame().AddFault(fault);
      }
      const size_t before = gs.stand_in_.frame().requests().size();
      const std::string path = std::string(kRoot) + "/" + c.key;
      const VavoFileInfo info = GetVavoFileInfo(path, 1);
      EXPECT_EQ(info.Exists(), c.exists);
      EXPECT_EQ(info.IsFile(), c.file);
      EXPECT_EQ(info.IsDirectory(), c.folder);
      EXPECT_EQ(info.GetSize(), c.size);
      EXPECT_EQ(info.GetMTime(), c.mtime);
      EXPECT_EQ(GSFileInfoImpl(path).error, c.error);
      // Twice: through the table and made directly.
      EXPECT_EQ(gs.stand_in_.frame().requests().size() - before, 2 * c.requests);
      if (c.requests == 2) {
        // The folder probe: one key below the key and "/", no delimiter.
        const StandInRequest probe = gs.stand_in_.frame().requests().back();
        EXPECT_EQ(probe.Query("prefix"), c.key + "/");
        EXPECT_EQ(probe.Query("max-keys"), "1");
        EXPECT_FALSE(probe.Query("delimiter"));
      }
    }
    EXPECT_EQ(GSFileInfoImpl(std::string(kRoot) + "/file.txt").GetETag(), Md5Hex("12345"));
    const std::vector<StandInRequest> sent = gs.stand_in_.frame().requests();
    for (const StandInRequest& request : sent) EXPECT_FALSE(request.Query("list-type")) << request.target;
  });
}

TEST(GSFolderHandle, CreateWritesAMarkerAndARecursiveDeleteSparesTheKeyItself) {
  RunAsGoogleBucket([](GSExchange& gs) {
    GSFolderHandle folder(std::string(kRoot) + "/a/b");
    EXPECT_TRUE(folder.Create(false));
    ASSERT_TRUE(gs.stand_in_.Get("a/b/"));
    EXPECT_EQ(gs.stand_in_.Get("a/b/")->bytes, "");
    GSFolderHandle root(kRoot);
    EXPECT_TRUE(root.Create(false));
    EXPECT_TRUE(gs.stand_in_.Get("/"));

    for (const char* key : {"a/b/1", "a/b/2", "a/b/3", "a/b", "a/bc"}) gs.stand_in_.Put(key, "1");
    gs.stand_in_.SetPageSize(2);
    {
      ScopedLogMask mask(kLogFiles);
      CaptureLog log;
      const size_t before = gs.stand_in_.frame().requests().size();
      EXPECT_TRUE(folder.Delete(false, nullptr));
      char expected[256];
      std::snprintf(expected, sizeof expected, "GS_HANDLE[0x%016" PRIxPTR "][%s]: delete folder request, recursive = 0",
                    reinterpret_cast<uintptr_t>(&folder), folder.path.c_str());
      EXPECT_TRUE(log.Contains(expected));
      EXPECT_EQ(gs.stand_in_.frame().requests().size(), before);
    }

    // Another client removed a/b/1 first: its 404 is no failure. A 403
    // stops the delete there.
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 404, "", Deleting("a/b/1")});
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", Deleting("a/b/2")});
    int32_t err = 0;
    EXPECT_FALSE(folder.Delete(true, &err));
    EXPECT_EQ(err, 403);
    EXPECT_EQ(folder.lastError, 403);
    EXPECT_EQ(DeletedKeys(gs), (std::vector<std::string>{"a/b/", "a/b/1", "a/b/2"}));
    EXPECT_TRUE(gs.stand_in_.Get("a/b/2"));

    const size_t before = gs.stand_in_.frame().requests().size();
    err = -1;
    EXPECT_TRUE(folder.Delete(true, &err));
    EXPECT_EQ(err, -1);
    EXPECT_EQ(DeletedKeys(gs, before), (std::vector<std::string>{"a/b/1", "a/b/2", "a/b/3"}));
    EXPECT_EQ(gs.stand_in_.frame().requests()[before].Query("prefix"), "a/b/");
    // The object named like the folder, and its neighbour, stay.
    EXPECT_TRUE(gs.stand_in_.Get("a/b"));
    EXPECT_TRUE(gs.stand_in_.Get("a/bc"));
  });
}

TEST(GSDirectoryEnum, EveryPageIsListedFilesThenFoldersWithoutTheMarker) {
  RunAsGoogleBucket([](GSExchange& gs) {
    gs.stand_in_.Put("d/", "");
    for (int i = 0; i < 2500; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "d/%04d", i);
      gs.stand_in_.Put(key, "x");
    }
    gs.stand_in_.Put("d/sub/inner", "y");
    GSDirectoryEnumImpl listing(std::string(kRoot) + "/d");
    size_t files = 0;
    std::vector<std::string> folders;
    std::string last_file;
    for (; listing.IsValid(); listing.Next()) {
      EXPECT_EQ(listing.GetError(), 0);
      if (listing.GetEntryType() == DirectoryEntryType::kDirectory) {
        folders.push_back(listing.GetName());
        continue;
      }
      EXPECT_TRUE(folders.empty()) << "a file after a folder: " << listing.GetName();
      EXPECT_LT(last_file, listing.GetName());
      last_file = listing.GetName();
      ++files;
    }
    EXPECT_EQ(files, 2500u);
    EXPECT_EQ(last_file, "2499");
    EXPECT_EQ(folders, std::vector<std::string>{"sub"});
    size_t pages = 0;
    for (const StandInRequest& request : gs.stand_in_.frame().requests()) {
      if (request.method == "GET") ++pages;
    }
    EXPECT_EQ(pages, 3u);

    // Through the storage table, with file information from the entries.
    const std::string parent = std::string(kRoot) + "/d";
    DirectoryIterator walk(parent);
    ASSERT_FALSE(walk.AtEnd());
    const VavoFileInfo first = GetVavoFileInfoFromEnum(parent, *walk);
    EXPECT_TRUE(first.IsFile());
    EXPECT_EQ(first.GetSize(), 1);
    EXPECT_EQ(first.GetETag(), Md5Hex("x"));
  });
}

TEST(GSFSBridge, PartsOfAnySizeFrom32KiBAndNamesWithoutLineBreaks) {
  const GSFSBridgeImpl bridge(std::string(kRoot) + "/d");
  EXPECT_EQ(bridge.MinPartSize(), 32768);
  EXPECT_EQ(bridge.MaxPartCount(), -1);
  EXPECT_EQ(bridge.MaxPartSize(), -1);
  EXPECT_TRUE(bridge.HasStagedUploads());
  EXPECT_FALSE(bridge.KeepsNamesOnDisk());
  EXPECT_FALSE(bridge.SupportsFileAttributes());
  EXPECT_TRUE(bridge.IsCaseSensitive());
  EXPECT_EQ(bridge.GetMaxPathLength(), 1024);
  EXPECT_EQ(bridge.ShortenFileName("a\rb\nc\td\x01"), "a_b_c\td\x01");
  EXPECT_EQ(bridge.ShortenFileName(std::string("x\0\r", 3)), std::string("x\0_", 3));
  const S3FSBridgeImpl s3(std::string("cloud://s3/acct/bkt/d"));
  EXPECT_EQ(s3.ShortenFileName("a\rb"), "a\rb");
  EXPECT_EQ(s3.MaxPartCount(), 10000);
}

TEST(GSFolderHandle, TheRootAMarkerAloneAnObjectAloneAndARefusedListing) {
  RunAsGoogleBucket([](GSExchange& gs) {
    // The bucket root: every object goes, and no request names the bucket.
    for (const char* key : {"/", "x", "d/y"}) gs.stand_in_.Put(key, "1");
    EXPECT_TRUE(GSFolderHandle(kRoot).Delete(true, nullptr));
    EXPECT_EQ(DeletedKeys(gs), (std::vector<std::string>{"/", "d/y", "x"}));
    EXPECT_EQ(gs.stand_in_.frame().requests()[0].Query("prefix"), "");
    EXPECT_FALSE(gs.stand_in_.frame().requests()[0].Query("delimiter"));
    for (const char* key : {"/", "x", "d/y"}) EXPECT_FALSE(gs.stand_in_.Get(key)) << key;

    // Only the marker: it goes, and nothing follows it.
    gs.stand_in_.Put("m/", "");
    size_t before = gs.stand_in_.frame().requests().size();
    EXPECT_TRUE(GSFolderHandle(std::string(kRoot) + "/m").Delete(true, nullptr));
    EXPECT_EQ(DeletedKeys(gs, before), std::vector<std::string>{"m/"});
    EXPECT_EQ(gs.stand_in_.frame().requests().size(), before + 2);

    // Only an object named like the folder: nothing lies below it.
    gs.stand_in_.Put("k", "1");
    before = gs.stand_in_.frame().requests().size();
    EXPECT_TRUE(GSFolderHandle(std::string(kRoot) + "/k").Delete(true, nullptr));
    EXPECT_TRUE(DeletedKeys(gs, before).empty());
    EXPECT_TRUE(gs.stand_in_.Get("k"));

    // A refused listing deletes nothing.
    gs.stand_in_.Put("k/1", "1");
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", Method("GET")});
    before = gs.stand_in_.frame().requests().size();
    GSFolderHandle folder(std::string(kRoot) + "/k");
    int32_t err = 0;
    EXPECT_FALSE(folder.Delete(true, &err));
    EXPECT_EQ(err, 403);
    EXPECT_EQ(folder.lastError, 403);
    EXPECT_TRUE(DeletedKeys(gs, before).empty());
    EXPECT_TRUE(gs.stand_in_.Get("k/1"));
  });
}

TEST(GSStorageRow, GivesGooglesClassesAndItsBridgeMakesFolderMarkers) {
  RunAsGoogleBucket([](GSExchange& gs) {
    const std::string folder = std::string(kRoot) + "/f";
    const std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge(folder);
    ASSERT_NE(dynamic_cast<GSFSBridgeImpl*>(bridge.get()), nullptr);
    EXPECT_EQ(bridge->rootPath, folder);
    EXPECT_NE(dynamic_cast<GSFolderHandle*>(OpenVavoHandle(folder, VavoHandleKind::kFolder).get()), nullptr);
    EXPECT_TRUE(gs.stand_in_.frame().requests().empty());

    // The parents are not made: a prefix needs none.
    int error = 0;
    EXPECT_TRUE(bridge->CreateDirectoryTree(folder + "/a/b", &error));
    EXPECT_TRUE(gs.stand_in_.Get("f/a/b/"));
    EXPECT_FALSE(gs.stand_in_.Get("f/a/"));
    EXPECT_TRUE(GetVavoFileInfo(folder + "/a", 0).IsDirectory());
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
    EXPECT_FALSE(bridge->CreateDirectoryTree(folder + "/c", &error));
    EXPECT_EQ(error, 403);

    // A failed listing is one error element; a missing folder is empty.
    struct Case {
      int status;
      int32_t error;
    };
    for (const Case& c : {Case{403, 403}, Case{404, ENOENT}}) {
      SCOPED_TRACE(c.status);
      gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, c.status, "", nullptr});
      DirectoryIterator it(folder);
      ASSERT_FALSE(it.AtEnd());
      EXPECT_NE(dynamic_cast<GSDirectoryEnumImpl*>(&*it), nullptr);
      EXPECT_EQ(it->GetError(), c.error);
      EXPECT_EQ(it->GetEntry(), nullptr);
    }
    EXPECT_TRUE(DirectoryIterator(folder + "/nothing").AtEnd());
  });
}

}  // namespace
}  // namespace zuza::s3_test::gs_backend
