#include "management_agent/managed_client_context.h"

#include <array>

#include "codec/base64.h"
#include "codec/vavo_serializer.h"
#include "platform/random_bytes.h"

namespace zuza {

std::string GenerateClientToken() {
  std::array<uint8_t, 32> bytes;
  if (!FillCryptoRandomBytes(bytes.data(), bytes.size())) return std::string();
  return Base32Encode(bytes);
}

void ManagedClientContext::Load(const BencodedDict& saved) {
  server_address = saved.GetString("management_server_address");
  policy_id = saved.GetInt64("policy_id", 0);
  client_token = saved.GetString("client_token");
  size_t length = 0;
  if (const char* bytes = saved.GetStringPtr("last_server_addr", &length)) {
    SockAddr address;
    if (address.SetCompact(reinterpret_cast<const uint8_t*>(bytes), length)) last_server_address = address;
  }
  if (const BencodedDict* held = saved.GetDictConst("policy")) policy = *held;
  ByteVector fingerprint = saved.GetBytes("fingerprint");
  if (!fingerprint.empty()) server_fingerprint = std::make_shared<const ByteVector>(std::move(fingerprint));
}

void ManagedClientContext::Save(VavoSerializer& out) const {
  out.AppendString("management_server_address").AppendUtf8(server_address);
  out.AppendString("policy_id").AppendInt64(policy_id);
  out.AppendString("client_token").AppendUtf8(client_token);
  out.AppendString("policy").AppendEntity(BencView(policy));
  out.AppendString("last_server_addr").AppendAddress(last_server_address);
  if (server_fingerprint && !server_fingerprint->empty()) {
    out.AppendString("fingerprint").AppendBytes(server_fingerprint->data(),
                                                server_fingerprint->data() + server_fingerprint->size());
  }
}

void ManagedClientContext::Reset(std::string address) {
  server_address = std::move(address);
  server_fingerprint.reset();
  client_token.clear();
  events_server_address.clear();
  policy_id = -1;
  policy.Clear();
  tag_variables.clear();
  last_status.Clear();
  last_resources.Clear();
  last_server_address = SockAddr();
}

}  // namespace zuza
