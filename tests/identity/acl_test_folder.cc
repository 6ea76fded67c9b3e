#include "core/acl_test_folder.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

ByteVector TestCertificateId(uint8_t first_byte) {
  ByteVector id(20, 0x5A);
  id[0] = first_byte;
  return id;
}

const std::shared_ptr<X509VavoCertificate>& TestRootCertificate() {
  static const std::shared_ptr<X509VavoCertificate> root = [] {
    const TestAuthorityKeys keys = TestKey(0);
    std::shared_ptr<X509VavoCertificate> made =
        X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, TestCertificateId(0x80), 1);
    if (!made) std::abort();
    return made;
  }();
  return root;
}

std::shared_ptr<X509VavoCertificate> IssueTestAuthority(const std::shared_ptr<X509VavoCertificate>& issuer,
                                                        uint8_t first_id_byte, int key) {
  const TestAuthorityKeys keys = TestKey(key);
  std::shared_ptr<X509VavoCertificate> made =
      X509VavoCertificate::CreateSigned(issuer, keys.public_key, TestCertificateId(first_id_byte), true, 2);
  if (!made) std::abort();
  made->SetPrivateKey(keys.private_key);
  return made;
}

std::shared_ptr<X509VavoCertificate> IssueTestAccessCertificate(
    const std::shared_ptr<X509VavoCertificate>& issuer, const UserIdentity& identity) {
  std::shared_ptr<X509VavoCertificate> made =
      X509VavoCertificate::CreateSigned(issuer, identity.GetAccessPublicKey(), identity.GetId(), false, 3);
  if (!made) std::abort();
  return made;
}

std::shared_ptr<X509VavoCertificate> ForgeTestCertificate(const X509VavoCertificate& model, int key,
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

const std::shared_ptr<UserIdentity>& TestIdentity(int index) {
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

TestAuthorityKeys TestKey(int index) {
  const UserIdentity& identity = *TestIdentity(index);
  return TestAuthorityKeys{identity.GetAuthorityPrivateKey(), identity.GetAuthorityPublicKey()};
}

ACLSigner TestSigner(const std::shared_ptr<X509VavoCertificate>& certificate) {
  static std::atomic<uint64_t> events{1000};
  static const PeerID device = PeerID::FromBytes(TestCertificateId(0x20));
  return ACLSigner{certificate, device, [] { return ++events; }};
}
