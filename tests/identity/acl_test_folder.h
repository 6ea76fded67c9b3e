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
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/bytevector.h"
#include "crypto/rsa_key.h"
#include "crypto/x509.h"
#include "identity/acl_entry.h"
#include "identity/acl_file_entries.h"
#include "identity/file_entry_double.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/user_identity.h"

namespace zuza {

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
// A new key of a folder under TestRootCertificate held by TestIdentity(0),
// whose access list grants that user access from granted_at (seconds) and
// writing.
std::shared_ptr<ManagedFolderKey> TestWritableManagedKey(int64_t granted_at);

// A folder's file entries: the list the test fills.
class ACLFileEntriesList final : public ACLFileEntries {
 public:
  void ForEachFileEntry(const std::function<void(const SignedEntry&)>& visit) const override {
    for (const FileEntryDouble& file : files) visit(file);
  }

  std::vector<FileEntryDouble> files;
};

inline ByteVector TestCertificateId(uint8_t first_byte) {
  ByteVector id(20, 0x5A);
  id[0] = first_byte;
  return id;
}

inline const std::shared_ptr<X509VavoCertificate>& TestRootCertificate() {
  static const std::shared_ptr<X509VavoCertificate> root = [] {
    const TestAuthorityKeys keys = TestKey(0);
    std::shared_ptr<X509VavoCertificate> made =
        X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, TestCertificateId(0x80), 1);
    if (!made) std::abort();
    return made;
  }();
  return root;
}

inline std::shared_ptr<X509VavoCertificate> IssueTestAuthority(const std::shared_ptr<X509VavoCertificate>& issuer,
                                                        uint8_t first_id_byte, int key) {
  const TestAuthorityKeys keys = TestKey(key);
  std::shared_ptr<X509VavoCertificate> made =
      X509VavoCertificate::CreateSigned(issuer, keys.public_key, TestCertificateId(first_id_byte), true, 2);
  if (!made) std::abort();
  made->SetPrivateKey(keys.private_key);
  return made;
}

inline std::shared_ptr<X509VavoCertificate> IssueTestAccessCertificate(
    const std::shared_ptr<X509VavoCertificate>& issuer, const UserIdentity& identity) {
  std::shared_ptr<X509VavoCertificate> made =
      X509VavoCertificate::CreateSigned(issuer, identity.GetAccessPublicKey(), identity.GetId(), false, 3);
  if (!made) std::abort();
  return made;
}

inline std::shared_ptr<X509VavoCertificate> ForgeTestCertificate(const X509VavoCertificate& model, int key,
                                                          const X509VavoCertificate& signer) {
  const SerializedEntity der = model.Serialize();
  const unsigned char* cursor = der.data();
  UniqueX509 forged(d2i_X509(nullptr, &cursor, long(der.size())));
  const UniqueEvpPkey public_key = TestKey(key).public_key->GetKey();
  const UniqueEvpPkey signing_key = signer.GetPrivateKey()->GetKey();
  if (!forged || X509_set_pubkey(forged.get(), public_key.get()) != 1 ||
      X509_sign(forged.get(), signing_key.get(), EVP_sha256()) <= 0) {
    std::abort();
  }
  return std::make_shared<X509VavoCertificate>(std::move(forged));
}

inline const std::shared_ptr<UserIdentity>& TestIdentity(int index) {
  static std::mutex mutex;
  static std::array<std::shared_ptr<UserIdentity>, 3> identities;
  std::lock_guard lock(mutex);
  std::shared_ptr<UserIdentity>& identity = identities.at(size_t(index));
  if (!identity) {
    static const char* const kNames[] = {"alice", "bob", "carol"};
    identity = UserIdentity::Generate(kNames[index]);
    if (!identity || !identity->IsValid()) std::abort();
  }
  return identity;
}

inline TestAuthorityKeys TestKey(int index) {
  const UserIdentity& identity = *TestIdentity(index);
  return TestAuthorityKeys{identity.GetAuthorityPrivateKey(), identity.GetAuthorityPublicKey()};
}

inline ACLSigner TestSigner(const std::shared_ptr<X509VavoCertificate>& certificate) {
  static std::atomic<uint64_t> events{1000};
  static const PeerID device = PeerID::FromBytes(TestCertificateId(0x20));
  return ACLSigner{certificate, device, [] { return ++events; }};
}

inline std::shared_ptr<ManagedFolderKey> TestWritableManagedKey(int64_t granted_at) {
  const std::shared_ptr<UserIdentity>& self = TestIdentity(0);
  const ACLSigner signer = TestSigner(TestRootCertificate());
  auto acl = std::make_shared<FolderACL>(TestRootCertificate());
  acl->AddEntry(std::make_shared<AccessACLEntry>(self, signer, granted_at));
  acl->AddEntry(std::make_shared<WriteACLEntry>(*self, signer));
  auto key = std::make_shared<ManagedFolderKey>(self, TestRootCertificate(),
                                                IssueTestAccessCertificate(TestRootCertificate(), *self));
  key->SetACL(acl);
  return key;
}

}  // namespace zuza
