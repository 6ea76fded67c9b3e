#pragma once
// The web server's connection slots. Every accepted socket holds one from
// its accept until it is closed, across the hand-overs between the objects
// that serve its requests (HttpConnection::TakeOverConnection). A peer is
// an IPv4 address or an IPv6 /64 (one host picks freely within its /64).
// There are two shares, so that neither idle nor waiting clients crowd the
// others out:
//   - ordinary connections: at most kMaxServerConnections, of them at most
//     kMaxConnectionsPerAddress of one peer;
//   - parked long polls (a request answered once events come, waiting on
//     purpose and so under no deadline): at most kMaxLongPollConnections,
//     of them at most kMaxLongPollsPerAddress of one peer. A parked poll
//     leaves the ordinary share and is back in it once answered.
// A newcomer beyond its peer's share closes that peer's oldest idle
// connection (no request in progress), and one beyond the total the oldest
// idle connection of any peer. With none idle, a newcomer whose peer holds
// fewer than a fair share (the slots over the peers holding one, its own
// counted) closes the oldest request of the peers that hold most: slow
// requests of a few peers do not shut the others out. Otherwise the
// newcomer is refused. A
// poll parked beyond its peer's share, or beyond the total, closes the
// oldest parked poll of that peer, or of any. Connections that are closing
// for an error, or have given up their descriptor, hold no slot.
//
// Threads: network lock.

#include <cstddef>

#include "base/sockaddr.h"
#include "http/http_connection.h"

namespace zuza {

// A browser opens six to eight connections to one host: a quarter of the
// slots leaves one peer room for several and the rest to the others; four
// peers are needed to fill the server, and then idle ones make room, or
// those of the peers holding most when none is idle.
inline constexpr size_t kMaxConnectionsPerAddress = kMaxServerConnections / 4;
// The web UI keeps at most five polls of a session waiting, and the API one
// per connection: a peer's share covers a few browsers and API clients.
inline constexpr size_t kMaxLongPollConnections = 64;
inline constexpr size_t kMaxLongPollsPerAddress = 16;

// Whether the two addresses are the same peer.
bool IsSameHttpPeer(const SockAddr& a, const SockAddr& b);

// Accepted sockets: makes room for one from the address; false when none
// can be made (the newcomer is to be closed).
bool MakeRoomForServerConnection(const SockAddr& remote);
// A poll being parked: closes the oldest parked polls beyond the shares.
void MakeRoomForLongPoll(const HttpConnection& parked);

void AddServerConnection(HttpConnection* connection);
void ReplaceServerConnection(const HttpConnection* from, HttpConnection* to);
void RemoveServerConnection(const HttpConnection* connection);

// The slots held: ordinary connections, parked long polls.
size_t CountServerConnections();
size_t CountLongPollConnections();

}  // namespace zuza
