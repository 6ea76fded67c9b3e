// The manager's name resolver: made when it starts, its lookups completed
// on the core message thread (or on the network thread when they name its
// queue), gone with the manager.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "base/sockaddr.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "net/dns_request.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"

namespace zuza {

namespace {

struct Completion {
  bool on_message_thread = false;
  bool on_network_thread = false;
  bool core_locked = false;
  int32_t error = -1;
  SockAddrSet results;
};

TEST_F(VavoManagerTest, ResolverCompletesDefaultQueueRequestsOnTheCoreMessageThread) {
  VavoManager* manager = StartManager();
  std::shared_ptr<DnsResolver> resolver = manager->GetRunContext()->dns_resolver();
  ASSERT_NE(resolver, nullptr);
  EXPECT_GE(resolver->GetDefaultQueue(), 0);

  std::promise<Completion> completed;
  std::future<Completion> result = completed.get_future();
  auto request = std::make_shared<DnsRequest>("127.0.0.1", 3838, [&](DnsRequest& done) {
    Completion completion;
    completion.on_message_thread = IsOnMessageThread();
    completion.on_network_thread = IsNetworkThread();
    completion.core_locked = IsCoreLockedByCurrentThread();
    completion.error = done.error();
    completion.results = done.results();
    completed.set_value(std::move(completion));
  });
  resolver->AddRequest(request);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Completion completion = result.get();
  EXPECT_TRUE(completion.on_message_thread);
  EXPECT_FALSE(completion.on_network_thread);
  EXPECT_TRUE(completion.core_locked);
  EXPECT_EQ(completion.error, 0);
  bool ok = false;
  const SockAddr expected = SockAddr::Parse("127.0.0.1:3838", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(completion.results.size(), 1u);
  EXPECT_TRUE(completion.results.begin()->Equals(expected));

  // The network thread's own queue on the same resolver.
  const std::optional<uint32_t> network_queue = Network_GetCompletionQueueId();
  ASSERT_TRUE(network_queue.has_value());
  std::promise<bool> on_network;
  std::future<bool> network_result = on_network.get_future();
  resolver->AddRequest(std::make_shared<DnsRequest>(
                           "127.0.0.1", 1, [&](DnsRequest&) { on_network.set_value(IsNetworkThread()); }),
                       static_cast<int32_t>(*network_queue));
  ASSERT_EQ(network_result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(network_result.get());

  // Its worker is joined with the manager's end: nothing else holds it.
  std::weak_ptr<DnsResolver> watched = resolver;
  resolver.reset();
  DestroyVavoManager();
  EXPECT_TRUE(watched.expired());
}

}  // namespace

}  // namespace zuza
