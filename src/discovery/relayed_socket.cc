#include "discovery/relayed_socket.h"

#include <utility>

#include "base/log.h"
#include "discovery/relay_connection.h"
#include "net/arena_span.h"

namespace zuza {

RelayedSocket::RelayedSocket(RelayConnection& relay, const SockAddr& relay_address, const PeerID& peer,
                             uint32_t stream_id, bool incoming)
    : DataPipe(relay_address, TRANSPORT::RELAY, incoming), relay_(&relay), peer_(peer), stream_id_(stream_id) {}

RelayedSocket::~RelayedSocket() {
  // A stream torn down while attached would leave its relay connection
  // with a dangling entry.
  LOG_ASSERT(relay_ == nullptr);
}

void RelayedSocket::SetState(DataPipe* from, State state, const DataPipeError& error) {
  // The relay connection detaches the stream on 2 and 3, and ignores 0 and 1.
  if (RelayConnection* relay = relay_) relay->SetState(this, state, error);
  DataPipe::SetState(from, state, error);
}

void RelayedSocket::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (DataPipe* above = upper()) above->DataPipeOnData(this, std::move(span));
}

bool RelayedSocket::Write(DataPipe*, ArenaSpan&& span) {
  if (RelayConnection* relay = relay_) return relay->Write(this, std::move(span));
  span.Release();
  return true;
}

}  // namespace zuza
