// The manager's name resolver: made when it starts, its lookups completed
// on the core message thread, gone with the manager.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "base/sockaddr.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "net/dns_request.h"
#include "net/dns_resolver.h"

namespace zuza {

namespace {

struct Completion {
  bool on_message_thread = false;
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
    completion.core_locked = IsCoreLockedByCurrentThread();
    completion.error = done.error();
    completion.results = done.results();
    completed.set_value(std::move(completion));
  });
  resolver->AddRequest(request);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Completion completion = result.get();
  EXPECT_TRUE(completion.on_message_thread);
  EXPECT_TRUE(completion.core_locked);
  EXPECT_EQ(completion.error, 0);
  bool ok = false;
  const SockAddr expected = SockAddr::Parse("127.0.0.1:3838", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(completion.results.size(), 1u);
  EXPECT_TRUE(completion.results.begin()->Equals(expected));

  // Its worker is joined with the manager's end: nothing else holds it.
  std::weak_ptr<DnsResolver> watched = resolver;
  resolver.reset();
  DestroyVavoManager();
  EXPECT_TRUE(watched.expired());
}

}  // namespace

}  // namespace zuza
