#include "net/peer_listen_connection.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_network_thread.h"
#include "net/data_pipe_thread_config.h"
#include "net/incoming_connections.h"
#include "net/pending_incoming_connections.h"
#include "net/socket_table.h"
#include "net/tcp_socket_pipe.h"
#include "net/tcp_socket_wrapper.h"

namespace zuza {

void PeerListenConnection::OnEvent(uint32_t) {
  for (;;) {
    SockAddr peer;
    UniqueFd accepted = AcceptOrPause(&peer);
    if (!accepted) return;
    // Nobody would take the stack: the descriptor closes here.
    if (IsIncomingConnectionRefused() || !HasIncomingConnectionHandler()) continue;

    auto* wrapper = new TcpSocketWrapper();
    wrapper->AttachAccepted(std::move(accepted));
    if (wrapper->fd() < 0) {  // could not be made non-blocking (logged)
      DeleteSocket(wrapper);
      continue;
    }
    // Nobody has vouched for the peer yet: the connection counts against the
    // listeners' cap until the peer proves a folder key, and older ones give
    // way to it.
    PendingIncomingConnections& pending = PendingIncomingConnections::Instance();
    for (TcpSocketWrapper* crowded : pending.Admit(wrapper, peer)) {
      const SockAddr from = crowded->remote_address();
      LogMaskedStrict(kLogNetwork, "%S[%p]: closing a pending connection from %A: %u pending from there, %u in all",
                      GetClassName(), static_cast<const void*>(this), &from,
                      static_cast<unsigned>(pending.CountFrom(from)), static_cast<unsigned>(pending.size()));
      crowded->CloseCrowdedOut();
    }
    wrapper->MarkPendingIncoming();
    auto network = std::make_unique<DataPipeNetworkThread>();
    DataPipe::Attach(*network, std::make_unique<TcpSocketPipe>(wrapper, peer, /*incoming=*/true));
    auto top = std::make_unique<DataPipeMessageThread>(DataPipeThreadConfig::GetDefaultConfig());
    DataPipe::Attach(*top, std::move(network));
    HandOverIncomingConnection(std::move(top));
    // The stack is torn down only after a task posted to this thread, so the
    // pipe is still there.
    wrapper->OnAccepted();
  }
}

}  // namespace zuza
