#include "net/outgoing_connection_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "net/data_pipe_thread_config.h"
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

  std::shared_ptr<RunContext> run_context_ = MakeRunContext(RunContext(SettingsView(g_main_settings)));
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

// What the datagram stack builder was asked for, and the stack it answers.
struct DatagramRequests {
  std::vector<DatagramStackRequest> requests;
  DataPipe* answered = nullptr;

  static DatagramRequests& Get() {
    static DatagramRequests recorded;
    return recorded;
  }
  static std::unique_ptr<DataPipe> Build(const DatagramStackRequest& request) {
    Get().requests.push_back(request);
    auto stack = std::make_unique<ReceivingPipe>();
    Get().answered = stack.get();
    return stack;
  }
};

// Datagram stacks belong to the UDP transport, above this library: the
// builder it installs gets the destination, the transport, the server flag
// and the delivering thread (the default one when none was given), and its
// stack is the answer; without one, or for a request no datagram transport
// can serve, nothing is built.
TEST_F(OutgoingConnectionBuilderTest, DatagramStacksComeFromTheInstalledBuilderOnly) {
  struct Uninstall {
    ~Uninstall() { SetDatagramStackBuilder(nullptr); }
  } uninstall;
  SockAddr peer;
  peer.SetIPv4(0x7f000002, 47101);
  SockAddr unspecified;
  unspecified.InitAny(kPreferIPv6);
  const DataPipeThreadConfig own_thread;
  DatagramRequests& recorded = DatagramRequests::Get();
  recorded.requests.clear();

  struct Case {
    const char* name;
    bool installed;
    SockAddr address;
    TRANSPORT transport;
    bool server;
    const DataPipeThreadConfig* thread_config;
    bool built;
  };
  const Case cases[] = {
      {"no builder installed", false, peer, TRANSPORT::uTP, false, nullptr, false},
      {"uTP on the default thread", true, peer, TRANSPORT::uTP, false, nullptr, true},
      {"uTP2 to a server on a thread of its own", true, peer, TRANSPORT::uTP2, true, &own_thread, true},
      {"uTP3", true, peer, TRANSPORT::uTP3, false, nullptr, true},
      {"no address", true, unspecified, TRANSPORT::uTP3, false, nullptr, false},
      {"no transport named", true, peer, TRANSPORT::UNKNOWN, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDatagramStackBuilder(c.installed ? &DatagramRequests::Build : nullptr);
    recorded.requests.clear();
    recorded.answered = nullptr;
    OutgoingConnectionBuilder builder;
    builder.Init(run_context_, c.thread_config);
    builder.SetAddress(c.address, c.transport);
    builder.SetServerConnection(c.server);
    std::unique_ptr<DataPipe> stack = builder.Build();
    builder.Destroy();
    if (!c.built) {
      EXPECT_EQ(stack, nullptr);
      EXPECT_TRUE(recorded.requests.empty());
      continue;
    }
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack.get(), recorded.answered);
    ASSERT_EQ(recorded.requests.size(), 1u);
    const DatagramStackRequest& request = recorded.requests[0];
    EXPECT_EQ(request.destination.CompareIp(peer), 0);
    EXPECT_EQ(int{request.destination.port}, int{peer.port});
    EXPECT_EQ(request.transport, c.transport);
    EXPECT_EQ(request.server_connection, c.server);
    EXPECT_EQ(request.thread_config, c.thread_config ? c.thread_config : &DataPipeThreadConfig::GetDefaultConfig());
  }
}

}  // namespace outgoing_connection_builder_test
}  // namespace zuza
