#pragma once
// PeerVersion: a device's software version, major << 24 | minor << 16 |
// build in one unsigned 32-bit number, and what follows from it for the wire.
// Versions order as plain unsigned numbers. Every wire feature that changed
// between releases is switched on per peer by one of the gates below; callers
// ask a gate rather than compare numbers themselves, so each threshold lives
// here only.
//
// Threads: pure comparisons, and Default's value is made once under the
// language's thread-safe initialisation: any thread may call them.

#include <cstdint>

namespace zuza {

class PeerVersion {
 public:
  // The version assumed for a discovered peer until it tells its own (1.2.0).
  // Discovery compares a peer's version with it to see whether it is known.
  static uint32_t Default();
  // The version implied by the kind of discovery packet a peer sent: kind 1
  // gives Default, kind 2 gives 2.5.0; any other kind is a caller's fault,
  // logged, and gives 1.0.0.
  static uint32_t ForPacketKind(int kind);

  // The protocol generation of a peer, 1 to 4: which availability record
  // the peer builds and reads.
  static int GetGeneration(uint32_t version);

  // Each gate holds when the version is strictly above its threshold, so
  // 0x0104001A itself does not pass AtLeast1_4_27 although it is already
  // generation 2.
  // Compressed peer messages.
  static bool AtLeast1_4_27(uint32_t version) { return version > 0x0104001A; }
  // A merge request for an entry and everything below it ends with "//".
  static bool AtLeast2_4_1(uint32_t version) { return version > 0x02040000; }
  // The bencoded peer-wire login, peer exchange on the peer wire, "ifp" in
  // the tunnel accept answer.
  static bool AtLeast2_5_0(uint32_t version) { return version > 0x0204FFFF; }
  // The second tunnel packet header, direct single-peer transfers and their
  // second torrent form, "version" in an invite key request.
  static bool AtLeast2_6_0(uint32_t version) { return version > 0x0205FFFF; }
  // No "p" in the peer-wire login; merge node requests as "path"/"from"
  // dictionaries, paged.
  static bool AtLeast2_7_0(uint32_t version) { return version > 0x0206FFFF; }
};

}  // namespace zuza
