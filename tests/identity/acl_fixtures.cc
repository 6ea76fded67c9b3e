#include "identity/acl_fixtures.h"

#include <memory>
#include <span>

#include "codec/bencoding.h"
#include "crypto/rsa_key.h"
#include "support/fixtures.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

}  // namespace

PeerID FixtureOwner() {
  uint8_t bytes[PeerID::kSize];
  for (size_t i = 0; i < PeerID::kSize; ++i) bytes[i] = static_cast<uint8_t>(0x30 + i);
  return PeerID::FromBytes(bytes);
}

std::string FixtureBytes(const std::string& name) {
  return ReadFixture("acl/" + name);
}

BencodedDict FixtureDict(const std::string& name) {
  const std::string bytes = FixtureBytes(name);
  BencEntity value;
  if (!ParseBencodedWhole(TextBytes(bytes).data(), bytes.size(), &value) || !value.AsDict()) return {};
  return std::move(*value.AsDict());
}

std::shared_ptr<X509VavoCertificate> FixtureRoot() {
  auto root = std::make_shared<X509VavoCertificate>(TextBytes(FixtureBytes("root.der")));
  root->SetPrivateKey(std::make_shared<RSAPrivateKey>(TextBytes(FixtureBytes("root_key.der"))));
  return root;
}

std::shared_ptr<X509VavoCertificate> FixtureAuthority() {
  return std::make_shared<X509VavoCertificate>(TextBytes(FixtureBytes("authority.der")));
}

std::shared_ptr<UserIdentity> FixtureAlice() {
  return UserIdentity::FromDict(FixtureDict("alice.benc"));
}

ACLSigner RootSigner(const PeerID& owner, uint64_t first_otime) {
  auto next = std::make_shared<uint64_t>(first_otime);
  return ACLSigner{FixtureRoot(), owner, [next] { return (*next)++; }};
}

}  // namespace zuza
