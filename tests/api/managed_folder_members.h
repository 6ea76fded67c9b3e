#pragma once
// A certificate-managed folder's key as the users routes and methods meet
// it: this device's user (TestIdentity(0), "self"), a plain member
// (TestIdentity(1)) and a revoked one (TestIdentity(2)), all granted by the
// test root; with self_owns, self also writes and has authority, so the
// folder's owner is this device's user.

#include <memory>

#include "crypto/x509.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/user_identity.h"

namespace zuza::api_test {

inline constexpr int64_t kMembersGrantTime = 1700000000;

inline const std::shared_ptr<UserIdentity>& Self() {
  return TestIdentity(0);
}
inline const std::shared_ptr<UserIdentity>& Member() {
  return TestIdentity(1);
}
inline const std::shared_ptr<UserIdentity>& Revoked() {
  return TestIdentity(2);
}

inline std::shared_ptr<ManagedFolderKey> MembersKey(bool self_owns) {
  const ACLSigner root = TestSigner(TestRootCertificate());
  auto acl = std::make_shared<FolderACL>(TestRootCertificate());
  acl->AddEntry(std::make_shared<AccessACLEntry>(Self(), root, kMembersGrantTime));
  if (self_owns) {
    acl->AddEntry(std::make_shared<WriteACLEntry>(*Self(), root));
    acl->AddEntry(std::make_shared<AuthorityACLEntry>(
        X509VavoCertificate::CreateSigned(TestRootCertificate(), Self()->GetAuthorityPublicKey(),
                                          Self()->GetId(), true, 700),
        root, kMembersGrantTime));
  }
  acl->AddEntry(std::make_shared<AccessACLEntry>(Member(), root, kMembersGrantTime));
  auto revoked = std::make_shared<AccessACLEntry>(Revoked(), root, kMembersGrantTime);
  revoked->SetState(ACLEntryState::kRevoked, root, 0);
  acl->AddEntry(revoked);
  auto key = std::make_shared<ManagedFolderKey>(Self(), TestRootCertificate(),
                                                IssueTestAccessCertificate(TestRootCertificate(), *Self()));
  key->SetACL(acl);
  return key;
}

}  // namespace zuza::api_test
