#pragma once
// The daemon's one HTTP client as the cloud connections reach it. The
// manager hands its pool over when it makes it and takes it back before it
// destroys it; a connection holds the pool by a shared reference for as
// long as it lives, so a request in flight or backing off never outlives
// the pool.
//
// The pool must go on the thread that made it, never on its own (its
// destructor joins that thread), so the references the connections hold
// are leases that never own the pool's last reference: the manager keeps
// that, waits until the last lease is gone and then destroys the pool.
//
// Any thread may call these.

#include <chrono>
#include <memory>

namespace zuza {

class HttpConnectionPool;

// From now on GetCloudHttpPool leases this pool; null hands out none. The
// caller keeps its own reference until TakeBackCloudHttpPool returned true.
void SetCloudHttpPool(const std::shared_ptr<HttpConnectionPool>& pool);
// A lease of the pool; null before it is set and after it was taken back, in
// which case a connection answers every request with SE_SHUTTING_DOWN and
// sends nothing.
std::shared_ptr<HttpConnectionPool> GetCloudHttpPool();
// Stops handing out leases, then waits up to bound until every lease handed
// out since the last take-back is gone (again those of the last take-back
// when nothing was handed over since). False when some are still held then:
// the pool must not be destroyed, since their holders may yet use it.
bool TakeBackCloudHttpPool(std::chrono::milliseconds bound);

}  // namespace zuza
