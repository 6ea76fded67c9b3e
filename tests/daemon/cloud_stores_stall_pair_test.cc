// A folder in an S3 bucket (cloud_stores_pair_fixture.h) while the store
// answers one object's reads a byte every 0.3 s, as a misbehaving proxy
// would: each such answer would take a quarter of an hour whole, and every
// read of the object meets one. The folder's other files keep moving
// meanwhile: those made on b reach the bucket while no read of the object
// has yet been answered whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/url.h"
#include "daemon/cloud_stores_pair_fixture.h"
#include "daemon/folder_files.h"
#include "support/http_stand_in.h"

namespace zuza::cloud_stores {

namespace {

constexpr char kDripping[] = "dripping.bin";
constexpr size_t kDripsScripted = 11;

class CloudStoresStallPairTest : public CloudStoresPairTest {
 protected:
  std::vector<Store> Stores() const override { return {Store::kS3}; }

  static bool ReadsTheDrippingObject(const StandInRequest& request) {
    return request.method == "GET" &&
           UrlDecode(request.path) == std::string("/") + S3StandIn::kBucket + "/" + kFolderKey + "/" + kDripping;
  }

  // The reads of the dripping object the store was sent so far.
  size_t ReadsOfTheDrippingObject() {
    const std::vector<StandInRequest> requests = FrameOf(Store::kS3)->requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), ReadsTheDrippingObject));
  }
};

TEST_F(CloudStoresStallPairTest, TheFolderKeepsMovingWhileOneAnswerTricklesIn) {
  StartAndShareAll();
  ASSERT_FALSE(HasFatalFailure());
  HttpStandIn& store = *FrameOf(Store::kS3);
  for (size_t i = 0; i < kDripsScripted; ++i) {
    StandInFault drip;
    drip.kind = StandInFault::Kind::kDrip;
    drip.drip_interval = std::chrono::milliseconds(300);
    drip.matches = ReadsTheDrippingObject;
    store.AddFault(std::move(drip));
  }
  // a finds the object on a rescan and reads it to index it.
  PutInStore(Store::kS3, kDripping, RandomBytes(3000, 7));
  ASSERT_TRUE(WaitUntil([&] { return store.Dripping() > 0; }, kSync));

  const std::vector<std::string> moving = {"moving-1.txt", "moving-2.txt", "moving-3.txt"};
  uint32_t seed = 8;
  for (const std::string& name : moving) ASSERT_TRUE(MakeOnB(Store::kS3, name, 2000, seed++));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Files files = FilesInStore(Store::kS3);
        return std::all_of(moving.begin(), moving.end(), [&](const std::string& name) { return files.count(name); });
      },
      // Well inside the time the scripted drips take: eleven answers cut at
      // their deadline, with the back-off between them.
      2 * kSync));
  // Every read of the object so far trickled: none was answered whole.
  EXPECT_LE(ReadsOfTheDrippingObject(), kDripsScripted);
  EXPECT_GE(store.DripsBegun(), 1u);
}

}  // namespace

}  // namespace zuza::cloud_stores
