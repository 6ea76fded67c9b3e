// Secret texts arrive from users, the configuration file, the HTTP API,
// folder links and saved folder keys: any text gives a secret that reads back
// the same from its own text, or none. Read-write secrets that can sign hand
// out read-only (and encryption) texts of the same share and sign what their
// read-only form verifies. Peer ids are read from the same kind of text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "identity/peer_id.h"
#include "identity/vavo_secret.h"

using namespace zuza;

namespace {

void CheckSameShare(const VavoSecret& secret, const std::string& text, SecretType type) {
  const std::shared_ptr<VavoSecret> again = VavoSecret::Create(text);
  if (!again || again->GetType() != type || again->GetShareId() != secret.GetShareId()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PeerID id = PeerID::FromString(text);
  if (id.ToBase32().size() != 32 || PeerID::FromString(id.ToBase32()) != id) abort();

  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
  if (!secret) return 0;
  if (!secret->IsValid()) abort();
  CheckSameShare(*secret, secret->GetText(), secret->GetType());
  if (!secret->CanSign()) return 0;

  CheckSameShare(*secret, secret->GetReadOnlyText(), SecretType::kReadOnly);
  if (secret->SupportsEncryption())
    CheckSameShare(*secret, secret->GetEncryptionText(), SecretType::kEncryption);
  const std::shared_ptr<VavoSecret> readOnly = VavoSecret::Create(secret->GetReadOnlyText());
  const ByteVector signature = secret->Sign(std::span<const uint8_t>(data, size));
  if (signature.size() != 64 || !readOnly->SetPublicKey(secret->GetPublicKey()) ||
      !readOnly->Verify(std::span<const uint8_t>(data, size), signature)) {
    abort();
  }
  return 0;
}
