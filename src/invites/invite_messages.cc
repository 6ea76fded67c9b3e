#include "invites/invite_messages.h"

#include "base/version.h"
#include "codec/bencoding.h"
#include "identity/user_identity.h"

namespace zuza {

uint32_t PackedProgramVersion() {
  const Version version = GetProgramVersion();
  return uint32_t(version.major) << 24 | uint32_t(version.minor) << 16 | uint32_t(version.patch);
}

BencodedDict MakeAccessRequestMessage(const UserIdentity* identity) {
  BencodedDict request;
  request.SetStringObj("m", "get_access");
  request.SetInt64("version", PackedProgramVersion());
  BencodedDict* record = request.AddDict("identity");
  if (identity && !identity->ToPublicDict(record)) record->Clear();
  return request;
}

void MakePendingReply(BencodedDict& reply) {
  reply.Clear();
  reply.SetStringObj("m", "pending");
}

void MakeRejectedReply(BencodedDict& reply) {
  reply.Clear();
  reply.SetStringObj("m", "access");
  reply.SetStringObj("status", "rejected");
}

BencodedDict MakeNotMasterReply() {
  BencodedDict reply;
  reply.SetStringObj("m", "access");
  reply.SetStringObj("status", "not_master");
  return reply;
}

std::string PublicIdentityBytes(const UserIdentity& identity) {
  BencodedDict record;
  if (!identity.ToPublicDict(&record)) return {};
  std::string bytes;
  BencodeWrite(bytes, BencView(record));
  return bytes;
}

}  // namespace zuza
