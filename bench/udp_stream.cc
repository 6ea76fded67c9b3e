// Bytes between two connection stacks on loopback over each datagram
// transport (uTP, uTP2, uTP3: the builder's stack on the process's UDP
// socket manager, the accepted one on a second manager), through the real
// network, UDP manager and core message threads, against the TCP stack pair
// in the same run (bytes per second). Each run's argument is the MiB an
// iteration moves.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/random_generator.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "tcp_stack_pair.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_stack.h"
#include "udp_transport/udp_stream_socket.h"

namespace zuza::bench {

namespace {

std::shared_ptr<TransferSettings> UdpSettings() {
  // Connection ids come from the process generator, which the daemon seeds
  // at start-up.
  SeedRandomGeneratorWord(0x5eed);
  // The second generation's rate control reads the process's settings,
  // which the daemon loads with their defaults: so does the benchmark.
  for (const char* name : {"net.utp2_max_rate", "net.utp2_initial_rate", "net.utp2_rtt_correction",
                           "net.utp2_min_rate", "net.utp2_max_loss", "net.utp2_congestion"}) {
    ResetSettingToDefault(FindSettingId(name));
  }
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  settings->SetByIndex<bool>(kNetEnableUtp3, true);
  return settings;
}

SockAddr LoopbackPort(uint16_t port) {
  SockAddr address;
  address.SetIPv4(INADDR_LOOPBACK, port);
  return address;
}

// The accepting manager on 127.0.0.1, beside the process's IPv4 manager
// (the builder's), both listening; their sockets share the network
// thread's table, so they open and close under the network lock.
std::optional<AcceptingEnd> OpenUdpManagers(const std::shared_ptr<TransferSettings>& settings) {
  auto far = std::make_shared<UDPSocketManager>(settings, SettingsView(g_main_settings), UdpStreamAcceptOptions());
  UDPSocketManager* near = nullptr;
  bool listening = false;
  {
    NetworkLockGuard lock;
    near = Network_GetUdpSocketManager(false);
    listening = near && near->Listen(LoopbackPort(0)) == 0 && far->Listen(LoopbackPort(0)) == 0;
  }
  auto close = [far, near] {
    NetworkLockGuard lock;
    far->Close();
    if (near) near->Close();
  };
  if (!listening) {
    close();
    return std::nullopt;
  }
  for (int wait = 0; wait < 5000 && !(near->running() && far->running()); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!near->running() || !far->running()) {
    close();
    return std::nullopt;
  }
  uint16_t port = 0;
  {
    NetworkLockGuard lock;
    port = static_cast<uint16_t>(far->GetLocalPort());
  }
  return AcceptingEnd{LoopbackPort(port), close};
}

void StreamOver(benchmark::State& state, TRANSPORT transport) {
  const uint64_t total = static_cast<uint64_t>(state.range(0)) << 20;
  const std::shared_ptr<TransferSettings> settings = UdpSettings();
  // Once per process, before the network thread starts, as the session does.
  MakeUdpSocketManagers(settings, SettingsView(g_main_settings));
  const NetworkThreadHooks hooks;
  const OpenAcceptingEnd open =
      transport == TRANSPORT::TCP ? OpenAcceptingEnd(OpenTcpListener) : [&] { return OpenUdpManagers(settings); };
  StreamThroughStacks(state, transport, open, total, hooks, NoLayers, NoLayers);
}

void BM_TcpStackPair(benchmark::State& state) { StreamOver(state, TRANSPORT::TCP); }
BENCHMARK(BM_TcpStackPair)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UtpStackPair(benchmark::State& state) { StreamOver(state, TRANSPORT::uTP); }
BENCHMARK(BM_UtpStackPair)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Utp2StackPair(benchmark::State& state) { StreamOver(state, TRANSPORT::uTP2); }
BENCHMARK(BM_Utp2StackPair)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Utp3StackPair(benchmark::State& state) { StreamOver(state, TRANSPORT::uTP3); }
BENCHMARK(BM_Utp3StackPair)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace zuza::bench
