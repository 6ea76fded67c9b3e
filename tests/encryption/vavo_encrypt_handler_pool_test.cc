#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "encryption/srp_handler_harness.h"
#include "encryption/vavo_encrypt_handler.h"
#include "jobs/worker_pool.h"

namespace zuza {

namespace {

// Handshakes and data of several pairs at once on a real worker pool: each
// pair is advanced by one job at a time, landing on whichever worker the pool
// picks, while the SRP sessions of the other pairs run on the other workers.
// Nothing is shared between handlers but the share registry.
TEST(VavoEncryptHandlerPool, PairsOnWorkerThreads) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  std::shared_ptr<FolderKey> other = SrpNewFolderKey();
  ASSERT_TRUE(folder && other);
  SrpRegisteredFolder registered(folder);
  SrpRegisteredFolder registered_other(other);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    // The finished jobs wait in a queue of the test's; the pool deletes them.
    pool.SetDefaultCompletionQueue(pool.RegisterCompletionQueue([] {}));
    constexpr int kPairs = 6;
    std::vector<std::unique_ptr<SrpHandlerPair>> pairs;
    std::vector<ByteVector> data;
    for (int i = 0; i < kPairs; ++i) {
      pairs.push_back(std::make_unique<SrpHandlerPair>(SrpConnectingKey(i % 2 ? other : folder, 0)));
      data.emplace_back(size_t(10000 + 7919 * i), uint8_t(i));
    }
    for (int i = 0; i < kPairs; ++i) {
      SrpHandlerPair& pair = *pairs[size_t(i)];
      const ByteVector& bytes = data[size_t(i)];
      pool.RunAsync([&pair, &bytes] { pair.client.Encrypt(std::span<const uint8_t>(bytes), pair.client_pipe); })
          .get();
    }
    for (int round = 0; round < 8; ++round) {
      std::vector<std::future<void>> steps;
      for (auto& pair : pairs) {
        SrpHandlerPair* p = pair.get();
        steps.push_back(pool.RunAsync([p] {
          SrpHandlerPair::Move(p->client_pipe, p->client_taken, p->server, p->server_pipe, 0);
          SrpHandlerPair::Move(p->server_pipe, p->server_taken, p->client, p->client_pipe, 0);
        }));
      }
      for (auto& step : steps) step.get();
    }
    for (int i = 0; i < kPairs; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(pairs[size_t(i)]->Established());
      EXPECT_EQ(pairs[size_t(i)]->server_pipe.plain, data[size_t(i)]);
    }
    pool.Stop();
  }
}

}  // namespace

}  // namespace zuza
