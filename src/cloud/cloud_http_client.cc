#include "cloud/cloud_http_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "base/no_destructor.h"
#include "http/http_connection_pool.h"

namespace zuza {

namespace {

// The leases of one SetCloudHttpPool call.
struct HandOver {
  bool alive = true;  // guarded by the leases' mutex
};

struct Leases {
  std::mutex mutex;
  std::condition_variable released;
  // The shared owner of the leases handed out now; null while none are.
  std::shared_ptr<HttpConnectionPool> lease;
  // The hand-overs made since the last take-back began, the one replaced by
  // a later hand-over included; and those that take-back waits for, which
  // a take-back with nothing new handed over waits for again. A take-back
  // that gave up leaves its pool to its owner for ever, so those leases
  // never hold back the take-back of a pool handed over later.
  std::vector<std::shared_ptr<HandOver>> handed;
  std::vector<std::shared_ptr<HandOver>> taking;
};

Leases& GetLeases() {
  static NoDestructor<Leases> leases;
  return *leases;
}

// Runs when the last lease of one hand-over goes, on whichever thread drops
// it. It keeps the pool alive meanwhile but never destroys it: its owner
// still holds a reference until it is told the leases are gone.
struct LeaseRelease {
  std::shared_ptr<HttpConnectionPool> pool;
  std::shared_ptr<HandOver> hand_over;
  void operator()(HttpConnectionPool*) {
    pool.reset();
    Leases& leases = GetLeases();
    std::lock_guard<std::mutex> lock(leases.mutex);
    hand_over->alive = false;
    leases.released.notify_all();
  }
};

}  // namespace

void SetCloudHttpPool(const std::shared_ptr<HttpConnectionPool>& pool) {
  std::shared_ptr<HttpConnectionPool> lease;
  std::shared_ptr<HandOver> hand_over;
  if (pool) {
    hand_over = std::make_shared<HandOver>();
    lease = std::shared_ptr<HttpConnectionPool>(pool.get(), LeaseRelease{pool, hand_over});
  }
  Leases& leases = GetLeases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  if (hand_over) leases.handed.push_back(std::move(hand_over));
  // The one replaced goes after the lock is left: its release takes it.
  lease.swap(leases.lease);
}

std::shared_ptr<HttpConnectionPool> GetCloudHttpPool() {
  Leases& leases = GetLeases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  return leases.lease;
}

bool TakeBackCloudHttpPool(std::chrono::milliseconds bound) {
  Leases& leases = GetLeases();
  std::shared_ptr<HttpConnectionPool> lease;
  {
    std::lock_guard<std::mutex> lock(leases.mutex);
    lease = std::move(leases.lease);
    if (!leases.handed.empty()) leases.taking = std::move(leases.handed);
    leases.handed.clear();
  }
  lease.reset();
  std::unique_lock<std::mutex> lock(leases.mutex);
  return leases.released.wait_for(lock, bound, [&] {
    return std::none_of(leases.taking.begin(), leases.taking.end(),
                        [](const std::shared_ptr<HandOver>& hand_over) { return hand_over->alive; });
  });
}

}  // namespace zuza
