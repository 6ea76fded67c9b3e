#pragma once
// The access-list fixtures of tests/fixtures/acl (made by
// tools/make_acl_vectors.py, outside the daemon's code): a root certificate
// authority with its private key, an authority it issued, a user identity's
// public record, and entries the root signed in their saved form.

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "crypto/x509.h"
#include "identity/acl_entry.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"

namespace zuza {

// What the fixture entries hold in common.
inline constexpr uint64_t kFixtureOTime = 4242;
inline constexpr int64_t kFixtureTime = 1700000000;
PeerID FixtureOwner();

// The root, holding its private key: it signed every fixture entry.
std::shared_ptr<X509VavoCertificate> FixtureRoot();
// A certificate authority issued by the root, without its private key.
std::shared_ptr<X509VavoCertificate> FixtureAuthority();
// "alice": public keys only.
std::shared_ptr<UserIdentity> FixtureAlice();

// The bytes of a fixture file under acl/.
std::string FixtureBytes(const std::string& name);
// The dictionary of a fixture file under acl/ (empty when it does not parse).
BencodedDict FixtureDict(const std::string& name);

// A signer with the root's key, recording `owner` and numbering versions from
// first_otime up.
ACLSigner RootSigner(const PeerID& owner, uint64_t first_otime = 1);

}  // namespace zuza
