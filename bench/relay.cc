// A stream between two relay connections of this process through the relay
// stand-in on loopback, each on its own TCP stack through the real network
// thread and core message thread (bytes per second), beside the pair of bare
// TCP stacks of tcp_stack_pair.h. One run each: every write is cut into
// 1,400-byte data frames, so the per-frame costs are the ones measured.

#include <future>
#include <memory>
#include <mutex>

#include "core/message_thread.h"
#include "discovery/relay_connection.h"
#include "discovery/relayed_socket.h"
#include "identity/peer_id.h"
#include "support/relay_stand_in.h"
#include "tcp_stack_pair.h"

namespace zuza::bench {

namespace {

// Both relay connections say hello with the one id of this process; the
// stand-in forwards a frame to the other connection that named it.
void BM_RelayStreamPair(benchmark::State& state) {
  RelayStandIn relay(0, /*keep_payloads=*/false);
  if (relay.port() == 0) {
    state.SkipWithError("the relay stand-in could not listen");
    return;
  }
  ThreadRecord core_record;
  VavoMessageThread* core = GetVavoMessageThread();
  if (!core->Start(&core_record, nullptr)) {
    state.SkipWithError("the core message thread did not start");
    return;
  }
  DnsResolver resolver;
  ThreadRecord network_record;
  Network_Initialize(&network_record, &resolver);

  const PeerID own = PeerID::Generate();
  SockAddr server;
  server.SetIPv4(INADDR_LOOPBACK, relay.port());
  // Two names for the one server, so that the registry makes two
  // connections; both lead to the stand-in.
  SockAddr reading_name = server;
  SockAddr writing_name = server;
  writing_name.port = static_cast<uint16_t>(server.port + 1);

  std::mutex accepted_mutex;
  std::unique_ptr<CountingTop> reader;
  std::promise<CountingTop*> accepted;
  std::unique_ptr<CountingTop> refused = std::make_unique<CountingTop>();
  OnCore([&] {
    SetLocalPeerId(own);
    RelayConnection::SetStackBuilder([server](const SockAddr&) {
      OutgoingConnectionBuilder builder;
      builder.Init(nullptr, &DataPipeThreadConfig::GetDefaultConfig());
      builder.SetAddress(server, TRANSPORT::TCP);
      std::unique_ptr<DataPipe> stack = builder.Build();
      builder.Destroy();
      return stack;
    });
    RelayConnection::SetIncomingHandler([&](std::unique_ptr<DataPipe> stream) {
      auto top = std::make_unique<CountingTop>();
      DataPipe::Attach(*top, std::move(stream));
      std::lock_guard<std::mutex> lock(accepted_mutex);
      reader = std::move(top);
      accepted.set_value(reader.get());
    });
    // The reading side's connection comes up with a stream the stand-in
    // refuses: no other connection has said hello yet.
    DataPipe::Attach(*refused, RelayConnection::OpenRelayedSocket(nullptr, DataPipeThreadConfig::GetDefaultConfig(),
                                                                  reading_name, PeerID::Generate()));
  });
  refused->WaitForState(3);
  auto writer = std::make_unique<CountingTop>();
  OnCore([&] {
    DataPipe::Attach(*writer, RelayConnection::OpenRelayedSocket(nullptr, DataPipeThreadConfig::GetDefaultConfig(),
                                                                 writing_name, own));
  });
  writer->WaitForState(1);
  CountingTop* receiving = accepted.get_future().get();

  StreamBetween(state, *writer, *receiving, kStreamTotal);

  OnCore([&] {
    writer->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    refused->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    {
      std::lock_guard<std::mutex> lock(accepted_mutex);
      reader->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    }
    RelayConnection::CloseAll();
    RelayConnection::SetStackBuilder(nullptr);
    RelayConnection::SetIncomingHandler(nullptr);
  });
  ConnectionPool::Instance().ReleaseToCleanup(writer.release());
  ConnectionPool::Instance().ReleaseToCleanup(refused.release());
  ConnectionPool::Instance().ReleaseToCleanup(reader.release());
  ConnectionPool::Instance().StopCleanupThread();
  Network_Stop(&network_record);
  core->Stop(&core_record);
  core->DropPendingMessages();
  ConnectionPool::Instance().StopCleanupThread();
}
BENCHMARK(BM_RelayStreamPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TcpStackPair(benchmark::State& state) { StreamThroughTcpStacks(state, NoLayers, NoLayers); }
BENCHMARK(BM_TcpStackPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

}  // namespace zuza::bench
