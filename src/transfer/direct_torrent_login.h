#pragma once
// DirectTorrentLogin: the first packet of a stream on which a peer asks this
// folder for one of its files as a direct torrent: the 20-byte v3 peer-wire
// header, a big-endian 32-bit length N, then N bytes of a bencoded
// dictionary ("s" share id, "p" the sender's peer id, "f" the file's path,
// "i" its info record, "sig" the record's signature, may be absent).
//
// The whole packet must have arrived with the stream's first data: the
// reader takes what is queued and refuses a packet cut short or followed
// by more. Bytes from the peer are untrusted: the length only ever meets
// the count of bytes already queued, so it sizes nothing by itself.
//
// Threads: whichever thread owns the stream's queue (the core message
// thread for tunnelled streams).

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "identity/peer_id.h"

namespace zuza {

class SpanViewQueue;

struct DirectTorrentLogin {
  // Header and length word.
  static constexpr uint64_t kPrefixLength = 24;

  ByteVector share_id;
  PeerID peer;
  std::string path;
  ByteVector info;
  ByteVector signature;
};

struct DirectTorrentLoginRead {
  // Set when the packet was whole and well formed.
  std::optional<DirectTorrentLogin> login;
  // Why a packet was refused, for the folder's log line; empty for a
  // malformed dictionary, which is refused without a line.
  std::string error;
};

// Takes the packet off the front of the queue (nothing when it is shorter
// than the header and length word).
DirectTorrentLoginRead ReadDirectTorrentLogin(SpanViewQueue& queue);

}  // namespace zuza
