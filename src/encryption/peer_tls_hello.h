#pragma once
// The hello that opens a peer-TLS connection of a certificate-managed folder:
// the connecting device names the folder by its share id before any TLS
// record, so that the accepting device can pick the folder's certificates.
//
//   offset 0   4 bytes  N, unsigned big-endian: the dictionary's length
//   offset 4   N bytes  the bencoded dictionary { "share": <share id bytes> }
//
// The dictionary therefore starts with the eight bytes "d5:share"; the TLS
// ClientHello follows at once in the same stream. TCP may split the hello
// anywhere: PeerTlsHelloReader keeps its bytes across deliveries.
//
// Values; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytevector.h"

namespace zuza {

// What the first bytes of an incoming connection say about a peer-TLS hello.
enum class PeerTlsHelloCheck : int32_t {
  kNotHello = 0,
  kHello = 1,
  kUndecided = 2,  // fewer than kPeerTlsHelloDecisionBytes: wait for more
};

// The incoming side decides once this many bytes have come: a hello of a
// 32-byte share id is 48 bytes, a shorter one is followed by the ClientHello.
inline constexpr size_t kPeerTlsHelloDecisionBytes = 48;
// A longer declared dictionary is no hello.
inline constexpr uint32_t kPeerTlsHelloMaxLength = 1024;

PeerTlsHelloCheck IsPeerTlsHello(std::span<const uint8_t> bytes);

// The length prefix and the dictionary naming the share.
ByteVector MakePeerTlsHello(std::span<const uint8_t> share_id);

// Collects one hello from the bytes as they come and reads it.
class PeerTlsHelloReader {
 public:
  enum class State {
    kIncomplete,  // more bytes needed
    kComplete,    // the share id and the bytes after the dictionary are known
    kBad,         // no hello: wrong start, declared too long, not a dictionary
  };

  // Takes from the bytes what the hello still needs and no more; consumed is
  // set to that count, so the rest belongs to TLS. After kComplete or kBad
  // nothing more is taken.
  State Feed(std::span<const uint8_t> bytes, size_t& consumed);

  State state() const { return state_; }
  // The "share" entry's bytes (empty when missing); once complete.
  const ByteVector& share_id() const { return share_id_; }
  // Bytes inside the declared length that follow the dictionary: they
  // belong to TLS, ahead of what Feed left unconsumed. Once complete.
  std::span<const uint8_t> trailing() const;

 private:
  // 4 length bytes and "d5:share": after them the declared length is checked.
  static constexpr size_t kPrefixSize = 12;

  State Check();

  State state_ = State::kIncomplete;
  ByteVector bytes_;
  size_t dictionary_end_ = 0;
  ByteVector share_id_;
};

}  // namespace zuza
