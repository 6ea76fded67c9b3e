// Folders in four cloud stores sync with local folders of another daemon,
// all four at once: daemon a keeps a folder in an Azure Files share, one in
// an Azure Blob container (azurite), one in a Google Cloud Storage bucket
// and one in an S3 bucket (cloud_stores_pair_fixture.h); daemon b keeps
// four on disk. Files made on b (a 40 MiB one, so blocks, ranges, part
// objects and multipart uploads apply; a nested folder; a name with blanks
// and "+") become objects of the same bytes in each store, with nothing of
// an upload left there or in a's pending-upload table; objects put into a
// store reach b; a change and a deletion go both ways; neither a's logs nor
// its API replies hold a key, a secret, an Authorization value or a
// signature.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "daemon/cloud_stores_pair_fixture.h"
#include "daemon/folder_files.h"
#include "support/file_checks.h"
#include "support/http_stand_in.h"

namespace zuza {

namespace {

using api_pair::kSync;
using cloud_stores::CloudStoresPairTest;
using cloud_stores::kAllStores;
using cloud_stores::NameOf;
using cloud_stores::Store;

constexpr size_t kBigSize = size_t{40} << 20;
// The first sync sends the four big files at once, one request per piece:
// 640 part objects to Google's store alone, each deleted again after the
// compose, at some ten requests a second under ThreadSanitizer on a busy
// machine.
constexpr std::chrono::seconds kSyncAllBig = 3 * kSync;

class CloudStoresMilestonePairTest : public CloudStoresPairTest {};

TEST_F(CloudStoresMilestonePairTest, FoldersInFourStoresSyncWithLocalFoldersAllAtOnce) {
  StartAndShareAll();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<Store> all(std::begin(kAllStores), std::end(kAllStores));

  // b's files become objects in every store.
  const std::vector<std::string> names = {"small.txt", "big.bin", "nested/deeper/leaf.txt", "with blanks + plus.txt"};
  uint32_t seed = 1;
  for (Store store : kAllStores) {
    dir_.MakeDirs("b/" + NameOf(store) + "/nested/deeper");
    ASSERT_TRUE(MakeOnB(store, "small.txt", 1024, seed++));
    ASSERT_TRUE(MakeOnB(store, "big.bin", kBigSize, seed++));
    ASSERT_TRUE(MakeOnB(store, "nested/deeper/leaf.txt", 300, seed++));
    ASSERT_TRUE(MakeOnB(store, "with blanks + plus.txt", 5000, seed++));
  }
  ExpectSame(all, names, kSyncAllBig);
  // The big file went up in pieces in each store: ranges of an Azure file,
  // blocks of a blob, part objects composed, parts of a multipart upload.
  size_t ranges = 0;
  for (const StandInRequest& request : FrameOf(Store::kAzureFiles)->requests()) {
    ranges += request.method == "PUT" && request.Query("comp") == std::string("range") ? 1 : 0;
  }
  EXPECT_GE(ranges, 3u);
  EXPECT_GE(azurite_->Blocks(kContainer, std::string(kFolderKey) + "/big.bin", "committed").value_or(0), 3u);
  size_t google_parts = 0;
  for (const StandInRequest& request : FrameOf(Store::kGoogle)->requests()) {
    google_parts += request.method == "PUT" && request.path.find("/part-") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(google_parts, 3u);
  EXPECT_EQ(RequestsFor(Store::kGoogle, "big.bin", "PUT", "compose"), 1u);
  EXPECT_GE(RequestsFor(Store::kS3, "big.bin", "PUT", "partNumber"), 3u);
  EXPECT_EQ(RequestsFor(Store::kS3, "big.bin", "PUT", ""), 0u);

  // Objects put into the stores reach b.
  std::map<Store, std::string> from_store;
  for (Store store : kAllStores) {
    from_store[store] = RandomBytes(2000, seed++);
    PutInStore(store, "from the store.txt", from_store[store]);
  }
  for (Store store : kAllStores) {
    const std::string path = LocalFolder(store) + "/from the store.txt";
    EXPECT_TRUE(WaitUntil([&] { return ContentsOf(path) == from_store[store]; }, kSync)) << NameOf(store);
  }

  // A change and a deletion on b reach the stores.
  for (Store store : kAllStores) {
    ASSERT_TRUE(MakeOnB(store, "small.txt", 1024, seed++));
    ASSERT_EQ(unlink((LocalFolder(store) + "/big.bin").c_str()), 0);
  }
  for (Store store : kAllStores) {
    EXPECT_TRUE(WaitUntil(daemon_pair::Seldom([&] { return !FilesInStore(store).count("big.bin"); },
                                              std::chrono::milliseconds(500)),
                          kSync))
        << NameOf(store);
  }
  ExpectSame(all, {"small.txt", "from the store.txt"});

  // A change and a deletion in the stores reach b.
  std::map<Store, std::string> changed;
  for (Store store : kAllStores) {
    changed[store] = RandomBytes(700, seed++);
    PutInStore(store, "nested/deeper/leaf.txt", changed[store]);
    EXPECT_TRUE(RemoveFromStore(store, "with blanks + plus.txt")) << NameOf(store);
  }
  for (Store store : kAllStores) {
    const std::string on_b = LocalFolder(store);
    EXPECT_TRUE(WaitUntil([&] { return ContentsOf(on_b + "/nested/deeper/leaf.txt") == changed[store]; }, kSync))
        << NameOf(store);
    EXPECT_TRUE(WaitUntil([&] { return access((on_b + "/with blanks + plus.txt").c_str(), F_OK) != 0; }, kSync))
        << NameOf(store);
  }
  ExpectSame(all, {"nested/deeper/leaf.txt"});

  // Neither a's logs nor its API replies hold a key, a secret, an
  // Authorization value or a signature.
  for (Store store : kAllStores) FolderOfA(store);
  ASSERT_TRUE(a_->node.Stop()) << a_->node.Log();
  ASSERT_TRUE(b_->node.Stop()) << b_->node.Log();
  // No upload is left in a's table, which it saved as it stopped.
  for (Store store : kAllStores) {
    const std::vector<std::string> pending = PendingUploadsOfA(store);
    EXPECT_TRUE(pending.empty()) << NameOf(store) << ": " << pending.front();
  }
  ExpectNoSecretFromA();
}

}  // namespace

}  // namespace zuza
