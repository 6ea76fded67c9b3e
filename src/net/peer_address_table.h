#pragma once
// PeerAddressTable: for one peer, every address it was seen at, how each was
// learnt and how the last connection attempt in each transport and direction
// ended; written into the peer's status dictionary. Discovery keeps one per
// peer. Used on the core thread only; a plain value its owner holds.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "platform/vavo_error.h"

namespace zuza {

class BencodedDict;
class DataPipe;

class PeerAddressTable {
 public:
  // How an address was learnt; an entry's sources are a set of these bits.
  enum Source : uint32_t {
    kIncoming = 1,  // the peer connected to us from it
    kLan = 2,
    kTracker = 4,
    kKnownHost = 8,
  };
  // "incoming", "lan", "tracker", "known_host"; anything else "unknown".
  static const char* SourceName(uint32_t source);

  // Finds or creates the entry and adds the bits to its sources.
  void AddSource(const SockAddr& address, uint32_t sources);
  // The outgoing attempt in the transport: now, the code and the message.
  void SetAttemptResult(const SockAddr& address, TRANSPORT transport, VAVO_ERROR code,
                        std::string_view message);
  // SetAttemptResult with no error and no message.
  void ClearAttempt(const SockAddr& address, TRANSPORT transport);
  // Forgets the outgoing attempt in the transport only when it failed.
  void EraseFailedAttempt(const SockAddr& address, TRANSPORT transport);
  // A connection the peer opened, at the pipe's remote address in the
  // pipe's transport. Over TCP the peer's earlier incoming-only ports at the
  // same address are forgotten: it comes from a new source port each time.
  void OnIncomingConnection(const DataPipe& pipe);

  // Writes one dictionary per address (keyed "ip:port") into dict; keys
  // already present keep their values. When pipe is given, the record of
  // its connection is marked active with the pipe's speeds: the upload
  // speed when uploading, the download speed when downloading (whether the
  // connection carries streams that do).
  void Dump(BencodedDict& dict, const DataPipe* pipe, bool uploading, bool downloading) const;

  bool empty() const { return entries_.empty(); }

 private:
  enum Direction : int32_t { kIn = 0, kOut = 1 };

  struct Attempt {
    int64_t time = 0;  // wall-clock seconds
    VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
    std::string message;
  };

  struct Entry {
    uint32_t sources = 0;
    std::map<std::pair<TRANSPORT, Direction>, Attempt> attempts;
  };

  static void Stamp(Attempt& attempt, VAVO_ERROR code, std::string_view message);

  std::map<SockAddr, Entry, SockAddrLess> entries_;
};

}  // namespace zuza
