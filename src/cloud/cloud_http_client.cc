#include "cloud/cloud_http_client.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "base/no_destructor.h"
#include "http/http_connection_pool.h"

namespace zuza {

namespace {

struct Leases {
  std::mutex mutex;
  std::condition_variable released;
  // The shared owner of the leases handed out now; null while none are.
  std::shared_ptr<HttpConnectionPool> lease;
  // Hand-overs whose leases are not all gone yet, taken back or not.
  size_t alive = 0;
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
  void operator()(HttpConnectionPool*) {
    pool.reset();
    Leases& leases = GetLeases();
    std::lock_guard<std::mutex> lock(leases.mutex);
    --leases.alive;
    leases.released.notify_all();
  }
};

}  // namespace

void SetCloudHttpPool(const std::shared_ptr<HttpConnectionPool>& pool) {
  std::shared_ptr<HttpConnectionPool> lease;
  if (pool) lease = std::shared_ptr<HttpConnectionPool>(pool.get(), LeaseRelease{pool});
  Leases& leases = GetLeases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  if (lease) ++leases.alive;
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
  }
  lease.reset();
  std::unique_lock<std::mutex> lock(leases.mutex);
  return leases.released.wait_for(lock, bound, [&] { return leases.alive == 0; });
}

}  // namespace zuza
