#pragma once
// The self-identifying datagram of LAN discovery: a 5-byte magic naming the
// packet kind, one byte that readers ignore (0 when written), then one
// bencoded dictionary. Every datagram the LAN sockets read is tested with
// IsVavoPacket on the network thread before it is handed to the core
// message thread, where ParseVavoPacket reads its dictionary. The same
// 6-byte prefix opens the first message of the SRP handshake on a new peer
// connection.
//
// Threads: any; the functions touch only their arguments. The shared prefix
// is built once (safe against concurrent first callers) and never changes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytevector.h"

namespace zuza {

class BencEntity;
class BencodedDict;

// Accepted when received; never written by this device.
inline constexpr std::string_view kVavoPacketMagicReceived = "VELKA";
// Written by this device (LAN pings, the first message of a secure
// connection).
inline constexpr std::string_view kVavoPacketMagic = "DRUMO";
inline constexpr size_t kVavoPacketMagicLength = 5;
// The magic and the ignored byte; the dictionary starts here.
inline constexpr size_t kVavoPacketBodyOffset = 6;

enum class VavoPacketCheck : int32_t {
  kNotPacket = 0,  // does not begin with a packet magic
  kPacket = 1,     // begins with one of the two magics
  kTooShort = 2,   // fewer than 5 bytes: cannot tell yet
};

// Which magic a packet starts with; the numbers travel between threads in
// the datagram intake's messages.
enum class VavoPacketKind : int32_t {
  kNone = 0,   // no magic, or fewer than 5 bytes
  kVelka = 1,  // "VELKA"
  kDrumo = 2,  // "DRUMO"
};

// "DRUMO" and one zero byte.
const ByteVector& GetVavoPacketPrefix();

// Appends the kind's magic and one zero byte. kNone (or any value outside
// the enumeration) is a programming error and stops the process.
void AppendVavoPacketMagic(VavoPacketKind kind, ByteVector& out);

// The magic, a zero byte and the dictionary's bencoding.
ByteVector BuildVavoPacket(const BencodedDict& dict, VavoPacketKind kind);

VavoPacketKind GetVavoPacketKind(std::span<const uint8_t> bytes);

// Only kPacket says the bytes are a packet: a stream may wait for more bytes
// on kTooShort, a datagram never grows and is foreign then.
VavoPacketCheck IsVavoPacket(std::span<const uint8_t> bytes);

// Reads the body after the 6-byte prefix into out. True only when it is one
// complete bencoded dictionary; bytes after its end are not examined. On
// false, out is none.
bool ParseVavoPacket(std::span<const uint8_t> bytes, BencEntity& out);

}  // namespace zuza
