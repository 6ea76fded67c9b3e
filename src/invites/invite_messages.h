#pragma once
// The peer messages of an invite exchange, all bencoded dictionaries named
// by "m":
//   access request  slave to master: "m" "get_access", "version" (the
//                   sender's packed version), "identity" (the slave's
//                   public identity record; an empty dictionary without one)
//   pending         master to slave: "m" "pending"
//   rejected        "m" "access", "status" "rejected"
//   approved        "m" "access", "status" "approved" and the key material:
//                   "key" (the folder secret encrypted for the slave) for a
//                   secret-based folder; "root_cert", "access_cert" and
//                   "acl" for a certificate-managed one
//   not master      "m" "access", "status" "not_master": a joining device
//                   answers so whoever connects to it
// A request relayed by the push proxy adds "remote_addr": the requester's
// IPv4 address and port, 6 bytes.
//
// Plain functions; any thread.

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class UserIdentity;

// A validity time that means no limit (2^31 - 2).
inline constexpr int64_t kInviteNoLimit = 2147483646;
// The largest version before 2.6, which archive invites refuse.
inline constexpr uint32_t kInviteLastVersionBefore2_6 = 0x0205FFFF;

// This program's version as major << 24 | minor << 16 | patch.
uint32_t PackedProgramVersion();

BencodedDict MakeAccessRequestMessage(const UserIdentity* identity);
void MakePendingReply(BencodedDict& reply);
void MakeRejectedReply(BencodedDict& reply);
BencodedDict MakeNotMasterReply();

// The bencoded public record ("name", "public_keys") of the identity; empty
// when it does not serialise.
std::string PublicIdentityBytes(const UserIdentity& identity);

}  // namespace zuza
