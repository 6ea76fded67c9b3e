#include "net/dns_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "net/dns_request.h"
#include "support/address_text.h"
#include "support/capture_log.h"
#include "support/net_namespace.h"

namespace zuza {

namespace {

// A resolver whose default queue this test thread drains.
class ResolverHarness {
 public:
  ResolverHarness() {
    queue_ = resolver_.RegisterCompletionQueue([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
      ++wakes_;
      wake_.notify_all();
    });
    resolver_.SetDefaultQueue(static_cast<int32_t>(queue_));
  }

  // Completes finished requests until done() holds; false when that takes
  // longer than a generous bound.
  bool DrainUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      resolver_.ProcessCompletions(queue_);
      if (done()) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [this] { return woken_; })) return false;
      woken_ = false;
    }
  }

  // Waits, without completing anything, until the worker has handed over
  // count finished requests in all.
  bool WaitForFinished(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::seconds(60), [&] { return wakes_ >= count; });
  }

  DnsResolver& resolver() { return resolver_; }

 private:
  // Declared before the resolver: its worker wakes through them until it stops.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  int wakes_ = 0;
  DnsResolver resolver_;
  uint32_t queue_ = 0;
};

// Holds the worker inside its lookup until opened.
class GateRequest : public BaseDnsRequest {
 public:
  void Resolve() override {
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Complete() override { completed_ = true; }

  void WaitStarted() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool completed() const { return completed_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool open_ = false;
  bool completed_ = false;
};

TEST(DnsResolver, NamesAndLiteralsResolveIPv4FirstWithoutDuplicates) {
  ResolverHarness harness;
  struct Case {
    const char* host;
    uint16_t port;
    const char* first;
  };
  const Case cases[] = {
      {"localhost", 443, "127.0.0.1:443"},
      {"127.0.0.1", 0, "127.0.0.1:0"},
      {"192.0.2.7", 8080, "192.0.2.7:8080"},
  };
  for (const Case& c : cases) {
    bool called = false;
    auto request = std::make_shared<DnsRequest>(c.host, c.port, [&](DnsRequest&) { called = true; });
    harness.resolver().AddRequest(request);
    ASSERT_TRUE(harness.DrainUntil([&] { return called; })) << c.host;
    EXPECT_EQ(request->error(), 0) << c.host;
    ASSERT_FALSE(request->results().empty()) << c.host;
    // getaddrinfo answers once per socket type; the set keeps one of each.
    int ipv4 = 0;
    for (const SockAddr& address : request->results()) {
      EXPECT_EQ(uint16_t{address.port}, c.port) << c.host;
      if (address.family == SockAddr::kFamilyIPv4) ++ipv4;
    }
    EXPECT_EQ(ipv4, 1) << c.host;
    EXPECT_TRUE(request->results().begin()->Equals(Address(c.first))) << c.host;
  }
}

TEST(DnsResolver, RequestCancelledBeforeTheWorkerTakesItIsNeitherLookedUpNorCalledBack) {
  ResolverHarness harness;
  auto gate = std::make_shared<GateRequest>();
  harness.resolver().AddRequest(gate);
  gate->WaitStarted();

  bool cancelled_called = false;
  auto cancelled =
      std::make_shared<DnsRequest>("localhost", 80, [&](DnsRequest&) { cancelled_called = true; });
  harness.resolver().AddRequest(cancelled);
  bool batch_called = false;
  auto batch = std::make_shared<BatchDnsRequest>(std::vector<std::string>{"localhost:80"},
                                                 [&](BatchDnsRequest&) { batch_called = true; });
  harness.resolver().AddRequest(batch);
  bool marker_called = false;
  auto marker = std::make_shared<DnsRequest>("127.0.0.1", 1, [&](DnsRequest&) { marker_called = true; });
  harness.resolver().AddRequest(marker);
  cancelled->Cancel();
  batch->Cancel();
  gate->Open();

  // One worker, completions in arrival order: the marker comes last.
  ASSERT_TRUE(harness.DrainUntil([&] { return marker_called; }));
  EXPECT_TRUE(gate->completed());
  EXPECT_FALSE(cancelled_called);
  EXPECT_TRUE(cancelled->results().empty());
  EXPECT_EQ(cancelled->elapsed_ms(), 0u);
  EXPECT_EQ(cancelled->error(), 0);
  // A batch is always called back, here with nothing looked up.
  EXPECT_TRUE(batch_called);
  EXPECT_TRUE(batch->results().empty());
  EXPECT_EQ(batch->error(), 0);
}

TEST(DnsResolver, RequestCancelledAfterItsLookupIsNotCalledBack) {
  ResolverHarness harness;
  bool called = false;
  auto request = std::make_shared<DnsRequest>("127.0.0.1", 7, [&](DnsRequest&) { called = true; });
  harness.resolver().AddRequest(request);
  ASSERT_TRUE(harness.WaitForFinished(1));
  request->Cancel();
  bool marker_called = false;
  auto marker = std::make_shared<DnsRequest>("127.0.0.1", 1, [&](DnsRequest&) { marker_called = true; });
  harness.resolver().AddRequest(marker);
  ASSERT_TRUE(harness.DrainUntil([&] { return marker_called; }));
  EXPECT_FALSE(called);
  // The lookup itself had run.
  ASSERT_EQ(request->results().size(), 1u);
  EXPECT_TRUE(request->results().begin()->Equals(Address("127.0.0.1:7")));
}

TEST(DnsResolver, RequestWithoutAQueueIsRefused) {
  DnsResolver resolver;  // no default queue registered
  CaptureLog log;
  bool called = false;
  auto request = std::make_shared<DnsRequest>("127.0.0.1", 1, [&](DnsRequest&) { called = true; });
  resolver.AddRequest(request);
  // Only the test holds the request: the resolver kept no job for it.
  EXPECT_EQ(request.use_count(), 1);
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.Contains("assert failed"));
}

// A failing lookup without any query leaving the machine: in a network
// namespace of its own (only loopback, up) a name outside /etc/hosts cannot
// reach any name server.
std::string BatchFindings() {
  ResolverHarness harness;
  bool called = false;
  auto batch = std::make_shared<BatchDnsRequest>(
      std::vector<std::string>{"127.0.0.1:10", "127.0.0.2:20", "no-such-host.invalid:30", "127.0.0.3:0x28",
                               "also-no-such-host.invalid"},
      [&](BatchDnsRequest&) { called = true; });
  harness.resolver().AddRequest(batch);
  if (!harness.DrainUntil([&] { return called; })) return "timeout";
  std::string out = batch->error() != 0 ? "error" : "no error";
  char line[64];
  for (const SockAddr& address : batch->results()) {
    snprintf(line, sizeof line, " %08x:%u", address.GetIPv4(), unsigned{address.port});
    out += line;
  }
  return out;
}

TEST(DnsResolver, BatchKeepsTheErrorAndResolvesTheRest) {
  std::optional<std::string> findings = RunInNetworkNamespace(&BatchFindings, "ip link set lo up");
  if (!findings) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(*findings, "error 7f000001:10 7f000002:20 7f000003:40");
}

}  // namespace

}  // namespace zuza
