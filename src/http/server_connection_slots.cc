#include "http/server_connection_slots.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"

namespace zuza {

namespace {

// Every connection that was counted at its accept, until it is destroyed;
// network lock. Made once and kept until exit on purpose: connections are
// destroyed up to the network thread's end.
std::vector<HttpConnection*>& Connections() {
  static NoDestructor<std::vector<HttpConnection*>> connections;
  return *connections;
}

bool HoldsSlot(const HttpConnection& connection) {
  return connection.fd() >= 0 && connection.error_code() == 0;
}

// Slots of the kind (long polls or ordinary) held by the peer of remote, or
// by any peer when remote is null; `except` is not counted.
size_t CountHolders(bool long_polls, const SockAddr* remote, const HttpConnection* except = nullptr) {
  return static_cast<size_t>(
      std::count_if(Connections().begin(), Connections().end(), [&](const HttpConnection* connection) {
        return connection != except && HoldsSlot(*connection) && connection->long_poll() == long_polls &&
               (!remote || IsSameHttpPeer(connection->remote_address(), *remote));
      }));
}

// Closes the connection that has stood longest among those the test
// picks, of the peer of remote or of any; false when none qualifies.
template <typename Test>
bool CloseOldest(const SockAddr* remote, const Test& test) {
  HttpConnection* oldest = nullptr;
  for (HttpConnection* connection : Connections()) {
    if (!HoldsSlot(*connection) || !test(*connection)) continue;
    if (remote && !IsSameHttpPeer(connection->remote_address(), *remote)) continue;
    if (!oldest || connection->standing_serial() < oldest->standing_serial()) oldest = connection;
  }
  if (!oldest) return false;
  oldest->CloseToMakeRoom();
  return true;
}

bool CloseOldestIdle(const SockAddr* remote) {
  return CloseOldest(remote, [](const HttpConnection& connection) { return connection.WaitingForRequest(); });
}

// A full server of requests in progress and a newcomer of the peer of
// remote: the peer's fair share is the slots over the peers that hold one,
// its own counted. Below it, the oldest request of the peers that hold most
// gives way; they hold more than the share, so the slots even out and a
// peer at its share gains nothing by connecting again.
bool CloseForFairShare(const SockAddr& remote) {
  std::vector<HttpConnection*> holders;
  for (HttpConnection* connection : Connections()) {
    if (HoldsSlot(*connection) && !connection->long_poll()) holders.push_back(connection);
  }
  // The slots each holder's peer holds, and the peers (the newcomer's too).
  std::vector<size_t> held(holders.size(), 0);
  size_t peers = 1;
  size_t own = 0;
  for (size_t i = 0; i < holders.size(); ++i) {
    const SockAddr& address = holders[i]->remote_address();
    bool seen = false;
    for (size_t j = 0; j < holders.size(); ++j) {
      if (!IsSameHttpPeer(holders[j]->remote_address(), address)) continue;
      ++held[i];
      seen = seen || j < i;
    }
    if (IsSameHttpPeer(address, remote)) {
      ++own;
    } else if (!seen) {
      ++peers;
    }
  }
  if (own >= kMaxServerConnections / peers) return false;
  const size_t most = holders.empty() ? 0 : *std::max_element(held.begin(), held.end());
  HttpConnection* oldest = nullptr;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (held[i] != most || IsSameHttpPeer(holders[i]->remote_address(), remote)) continue;
    if (!oldest || holders[i]->standing_serial() < oldest->standing_serial()) oldest = holders[i];
  }
  if (!oldest) return false;
  oldest->CloseToMakeRoom();
  return true;
}

}  // namespace

bool IsSameHttpPeer(const SockAddr& a, const SockAddr& b) {
  if (a.IsIPv4Form() != b.IsIPv4Form()) return false;
  // IPv4 addresses are held in the mapped form: all sixteen bytes count.
  const size_t prefix = a.IsIPv4Form() ? sizeof a.address : 8;
  return memcmp(a.address, b.address, prefix) == 0;
}

bool MakeRoomForServerConnection(const SockAddr& remote) {
  if (CountHolders(false, &remote) >= kMaxConnectionsPerAddress && !CloseOldestIdle(&remote)) {
    LogMaskedStrict(kLogNetwork, "HTTP: IP %a: connection refused: the address holds its share", &remote);
    return false;
  }
  // Polls answered at once come back to a full share: it may be over by
  // more than one.
  while (CountHolders(false, nullptr) >= kMaxServerConnections) {
    if (!CloseOldestIdle(nullptr) && !CloseForFairShare(remote)) {
      LogMaskedStrict(kLogNetwork, "HTTP: IP %a: connection refused: no connection is idle", &remote);
      return false;
    }
  }
  return true;
}

void MakeRoomForLongPoll(const HttpConnection& parked) {
  const SockAddr& remote = parked.remote_address();
  auto other_poll = [&parked](const HttpConnection& connection) {
    return &connection != &parked && connection.long_poll();
  };
  while (CountHolders(true, &remote, &parked) >= kMaxLongPollsPerAddress && CloseOldest(&remote, other_poll)) {
  }
  while (CountHolders(true, nullptr, &parked) >= kMaxLongPollConnections && CloseOldest(nullptr, other_poll)) {
  }
}

void AddServerConnection(HttpConnection* connection) { Connections().push_back(connection); }

void ReplaceServerConnection(const HttpConnection* from, HttpConnection* to) {
  std::vector<HttpConnection*>& connections = Connections();
  const auto found = std::find(connections.begin(), connections.end(), from);
  if (found != connections.end()) *found = to;
}

void RemoveServerConnection(const HttpConnection* connection) {
  std::vector<HttpConnection*>& connections = Connections();
  const auto found = std::find(connections.begin(), connections.end(), connection);
  if (found == connections.end()) return;
  *found = connections.back();
  connections.pop_back();
}

size_t CountServerConnections() { return CountHolders(false, nullptr); }

size_t CountLongPollConnections() { return CountHolders(true, nullptr); }

}  // namespace zuza
