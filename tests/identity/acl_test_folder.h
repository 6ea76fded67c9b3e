#pragma once
// Certificates, identities and signers of a small certificate-managed
// folder, for the tests of the access list. Every certificate holds its
// private key, so it can sign entries. Ids are 20 bytes whose first byte the
// test chooses, so tests decide the key order of authority entries.
// Certificates and identities are slow to make: each is made when first
// asked for and kept for the binary's life.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/acl_entry.h"
#include "core/acl_file_entries.h"
#include "core/file_entry_double.h"
#include "core/user_identity.h"
#include "crypto/rsa_key.h"
#include "crypto/x509.h"
#include "util/bytevector.h"

// The folder's self-signed root.
const std::shared_ptr<X509VavoCertificate>& TestRootCertificate();
// A new certificate authority issued by `issuer`, for TestKey(key), whose
// subject common name starts with first_id_byte.
std::shared_ptr<X509VavoCertificate> IssueTestAuthority(const std::shared_ptr<X509VavoCertificate>& issuer,
                                                        uint8_t first_id_byte, int key = 1);
// A user's access certificate issued by `issuer`: common name the user id,
// key the identity's access key.
std::shared_ptr<X509VavoCertificate> IssueTestAccessCertificate(
    const std::shared_ptr<X509VavoCertificate>& issuer, const UserIdentity& identity);
// The model's certificate with another key: same subject and issuer
// names, signed by `signer`'s private key. What a forger who knows a
// member's names could present.
std::shared_ptr<X509VavoCertificate> ForgeTestCertificate(const X509VavoCertificate& model, int key,
                                                          const X509VavoCertificate& signer);
// Identities 0 to 2, with their private keys.
const std::shared_ptr<UserIdentity>& TestIdentity(int index);
// The authority key pair of TestIdentity(index); certificates of the tests
// share them.
struct TestAuthorityKeys {
  std::shared_ptr<RSAPrivateKey> private_key;
  std::shared_ptr<RSAPublicKey> public_key;
};
TestAuthorityKeys TestKey(int index);
// Signs as the certificate, for one fixed device, numbering versions from a
// counter shared by the binary.
ACLSigner TestSigner(const std::shared_ptr<X509VavoCertificate>& certificate);
// The 20 identifier bytes of the test certificates: first_byte, then 0x5A.
ByteVector TestCertificateId(uint8_t first_byte);

// A folder's file entries: the list the test fills.
class ACLFileEntriesList final : public ACLFileEntries {
 public:
  void ForEachFileEntry(const std::function<void(const SignedEntry&)>& visit) const override {
    for (const FileEntryDouble& file : files) visit(file);
  }

  std::vector<FileEntryDouble> files;
};
