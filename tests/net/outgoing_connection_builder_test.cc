#include "net/outgoing_connection_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "net/in_proc_pipe.h"
#include "net/in_proc_stack.h"

namespace zuza {
namespace outgoing_connection_builder_test {

SockAddr InProcAddress(uint16_t port) {
  SockAddr address;
  address.SetIPv4(0x0a080808, port);
  return address;
}

class OutgoingConnectionBuilderTest : public MessageThreadTest {
 protected:
  // Built on the core thread, as its callers do, with a receiving top.
  std::unique_ptr<ReceivingPipe> BuildInProc(const SockAddr& destination, DataPipe** bottom) {
    auto top = std::make_unique<ReceivingPipe>();
    OnCore([&] {
      OutgoingConnectionBuilder builder;
      builder.Init(run_context_, nullptr);
      builder.SetAddress(destination, TRANSPORT::INPROC);
      std::unique_ptr<DataPipe> built = builder.Build();
      builder.Destroy();
      ASSERT_NE(built, nullptr);
      *bottom = built.get();
      DataPipe::Attach(*top, std::move(built));
    });
    return top;
  }

  std::shared_ptr<RunContext> run_context_ = MakeRunContext(RunContext());
};

TEST_F(OutgoingConnectionBuilderTest, TwoInProcBuildersMakeAConnectedPair) {
  const SockAddr meeting = InProcAddress(2001);
  DataPipe* first_bottom = nullptr;
  DataPipe* second_bottom = nullptr;
  std::unique_ptr<ReceivingPipe> first = BuildInProc(meeting, &first_bottom);
  std::unique_ptr<ReceivingPipe> second = BuildInProc(meeting, &second_bottom);
  SyncWithMessageThread();

  OnCore([&] {
    // Without an encrypt handler the in-process pipe is the top of the stack.
    auto* pipe = dynamic_cast<InProcPipe*>(first_bottom);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->lower(), nullptr);
    EXPECT_TRUE(pipe->destination().Equals(meeting));
    EXPECT_NE(dynamic_cast<InProcPipe*>(second_bottom), nullptr);

    EXPECT_EQ(first->states, std::vector<int>{1});
    EXPECT_EQ(second->states, std::vector<int>{1});
    EXPECT_TRUE(first->IsOutgoing());
    EXPECT_FALSE(second->IsOutgoing());
    EXPECT_EQ(second->GetTransport(), TRANSPORT::INPROC);
    // The run context is held for the pipe's life.
    EXPECT_GE(run_context_.use_count(), 3);

    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(first_bottom->Write(first.get(), SpanOf("a" + std::to_string(i) + ",")));
      EXPECT_TRUE(second_bottom->Write(second.get(), SpanOf("b" + std::to_string(i) + ",")));
    }
  });
  SyncWithMessageThread();
  std::string expect_at_second;
  std::string expect_at_first;
  for (int i = 0; i < 50; ++i) {
    expect_at_second += "a" + std::to_string(i) + ",";
    expect_at_first += "b" + std::to_string(i) + ",";
  }
  OnCore([&] {
    EXPECT_EQ(second->received, expect_at_second);
    EXPECT_EQ(first->received, expect_at_first);
  });

  StopStack(std::move(first), [] { SyncWithMessageThread(); });
  StopStack(std::move(second), [] { SyncWithMessageThread(); });
  EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 0u);
  EXPECT_EQ(run_context_.use_count(), 1);
}

TEST_F(OutgoingConnectionBuilderTest, TransportsWithoutAPathBuildNothing) {
  SockAddr unspecified;
  unspecified.InitAny(kPreferIPv6);
  struct Case {
    const char* name;
    SockAddr address;
    TRANSPORT transport;
  };
  const Case cases[] = {
      {"datagram without an address", unspecified, TRANSPORT::uTP},
      {"relay", InProcAddress(2002), TRANSPORT::RELAY},
      // No network thread runs here to make and connect the socket.
      {"tcp without a network thread", InProcAddress(2003), TRANSPORT::TCP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutgoingConnectionBuilder builder;
    builder.Init(run_context_, nullptr);
    builder.SetAddress(c.address, c.transport);
    EXPECT_EQ(builder.Build(), nullptr);
    builder.Destroy();
  }
}

}  // namespace outgoing_connection_builder_test
}  // namespace zuza
