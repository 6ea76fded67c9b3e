#pragma once
// Entries of the test folder (acl_test_folder.h) and access lists holding
// them, for the tests of the access list. Entries are granted at one fixed
// time, and signed by the folder's root unless a test names another signer.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "crypto/x509.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"

namespace zuza {

inline constexpr int64_t kGrantTime = 1700000000;

inline ACLSigner TestRootSigner() {
  return TestSigner(TestRootCertificate());
}

inline std::shared_ptr<AuthorityACLEntry> AuthorityEntry(
    const std::shared_ptr<X509VavoCertificate>& certificate,
    const std::shared_ptr<X509VavoCertificate>& signer = TestRootCertificate()) {
  return std::make_shared<AuthorityACLEntry>(certificate, TestSigner(signer), kGrantTime);
}

inline std::shared_ptr<AccessACLEntry> AccessEntry(
    int identity, const std::shared_ptr<X509VavoCertificate>& signer = TestRootCertificate()) {
  return std::make_shared<AccessACLEntry>(TestIdentity(identity), TestSigner(signer), kGrantTime);
}

inline std::shared_ptr<WriteACLEntry> WriteEntry(
    int identity, const std::shared_ptr<X509VavoCertificate>& signer = TestRootCertificate()) {
  return std::make_shared<WriteACLEntry>(*TestIdentity(identity), TestSigner(signer));
}

// The list of the folder with that root, given the entries themselves (not
// copies: a test may change an entry and see the list change).
inline std::shared_ptr<FolderACL> ListOf(
    const std::vector<std::shared_ptr<BaseACLEntry>>& entries,
    const std::shared_ptr<X509VavoCertificate>& root = TestRootCertificate()) {
  auto acl = std::make_shared<FolderACL>(root);
  for (const auto& entry : entries) acl->AddEntry(entry);
  return acl;
}

// Numbers for the events a revocation records, one source per revocation.
inline std::function<uint64_t()> EventCounter() {
  return [next = uint64_t{5000}]() mutable { return ++next; };
}

}  // namespace zuza
