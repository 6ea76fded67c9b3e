#include "crypto/openssl_init.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/openssl_command.h"
#include "crypto/test_hex.h"
#include "crypto/test_keys.h"
#include "crypto/x509.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

TEST(InitOpenSSL, ConcurrentFirstCallsAllReturnInitialised) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(InitOpenSSL);
  for (std::thread& thread : threads) thread.join();
  InitOpenSSL();
  EXPECT_NE(ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_SHARED_CIPHER)), nullptr);
}

// A root and a certificate it issued, in the forms a trusted-CA location
// holds: a PEM bundle and a hashed directory entry.
class LoadTrustedCATest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestKeyPair& keys = SharedTestKey(0);
    const auto root =
        X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, FromText("ca"), 7);
    ASSERT_NE(root, nullptr);
    const auto leaf =
        X509VavoCertificate::CreateSigned(root, SharedTestKey(1).public_key, FromText("peer"), false, 8);
    ASSERT_NE(leaf, nullptr);
    leaf_der_ = leaf->Serialize();
    const std::string pem = WriteCertificatePem(material_, "root", root->Serialize());
    ASSERT_FALSE(pem.empty());
    const ByteVector pem_bytes = ReadBytes(pem);
    pem_.assign(pem_bytes.begin(), pem_bytes.end());
    const ProgramRun hash = RunOpenSSL(material_.path(), {"x509", "-in", "root.pem", "-noout", "-hash"});
    ASSERT_EQ(hash.status, 0) << hash.errors;
    hashed_name_ = hash.output.substr(0, hash.output.find('\n')) + ".0";
  }

  // Whether the leaf verifies against the context's store.
  bool LeafVerifies(SSL_CTX* context) const {
    const unsigned char* cursor = leaf_der_.data();
    UniqueX509 leaf(d2i_X509(nullptr, &cursor, long(leaf_der_.size())));
    X509_STORE_CTX* verify = X509_STORE_CTX_new();
    bool verified = X509_STORE_CTX_init(verify, SSL_CTX_get_cert_store(context), leaf.get(), nullptr) == 1 &&
                    X509_verify_cert(verify) == 1;
    X509_STORE_CTX_free(verify);
    ERR_clear_error();
    return verified;
  }

  TempDir material_;
  ByteVector leaf_der_;
  std::string pem_;
  std::string hashed_name_;
};

enum class Entry { kPemFile, kHashedDirectory, kLinkToPem, kLinkToHashedDirectory, kGarbageFile, kEmptyFile };

TEST_F(LoadTrustedCATest, LoadsTheFirstLocationPresent) {
  ScopedLogMask mask(0x1000);
  const struct {
    const char* name;
    std::vector<std::pair<const char*, Entry>> entries;
    const char* loaded;  // null: nothing loaded
    bool verifies;
  } cases[] = {
      {"nothing", {}, nullptr, false},
      {"bundle",
       {{"etc/ssl/certs/ca-certificates.crt", Entry::kPemFile}, {"etc/ssl/cert.pem", Entry::kGarbageFile}},
       "etc/ssl/certs/ca-certificates.crt",
       true},
      {"only the directory", {{"etc/ssl/certs", Entry::kHashedDirectory}}, "etc/ssl/certs/", true},
      {"directory as a link", {{"etc/ssl/certs", Entry::kLinkToHashedDirectory}}, "etc/ssl/certs/", true},
      {"cert.pem a link",
       {{"etc/ssl/cert.pem", Entry::kLinkToPem}, {"etc/ssl/certs", Entry::kHashedDirectory}},
       "etc/ssl/cert.pem",
       true},
      {"file location that is a directory",
       {{"etc/pki/tls/certs/ca-bundle.crt", Entry::kHashedDirectory},
        {"usr/share/ssl/certs/ca-bundle.crt", Entry::kGarbageFile}},
       "etc/pki/tls/certs/ca-bundle.crt",
       true},
      {"later file before the directory",
       {{"usr/local/share/certs/ca-root.crt", Entry::kPemFile}, {"etc/ssl/certs", Entry::kHashedDirectory}},
       "usr/local/share/certs/ca-root.crt",
       true},
      {"directory location that is a file", {{"etc/ssl/certs", Entry::kEmptyFile}}, nullptr, false},
      {"unreadable location still counts",
       {{"usr/share/ssl/certs/ca-bundle.crt", Entry::kGarbageFile}},
       "usr/share/ssl/certs/ca-bundle.crt",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [path, kind] : c.entries) {
      const std::string relative(path);
      const size_t slash = relative.rfind('/');
      root.MakeDirs(relative.substr(0, slash));
      switch (kind) {
        case Entry::kPemFile:
          root.WriteFile(relative, pem_);
          break;
        case Entry::kHashedDirectory:
          root.MakeDirs(relative);
          root.WriteFile(relative + "/" + hashed_name_, pem_);
          break;
        case Entry::kLinkToPem:
          root.Symlink(relative, material_.Path("root.pem"));
          break;
        case Entry::kLinkToHashedDirectory:
          material_.MakeDirs("hashed");
          material_.WriteFile("hashed/" + hashed_name_, pem_);
          root.Symlink(relative, material_.Path("hashed"));
          break;
        case Entry::kGarbageFile:
          root.WriteFile(relative, "garbage");
          break;
        case Entry::kEmptyFile:
          root.WriteFile(relative, "");
          break;
      }
    }
    ScopedSystemFilesRoot files_root(root.path());
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    ASSERT_NE(context, nullptr);
    CaptureLog log;
    EXPECT_EQ(LoadTrustedCA(context), c.loaded != nullptr);
    if (c.loaded) {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"OpenSSL: Loaded X509 trusted CA from \"" +
                                                      root.path() + "/" + c.loaded + "\""});
    } else {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{"OpenSSL: can't find suitable trusted CA location"});
    }
    EXPECT_EQ(LeafVerifies(context), c.verifies);
    SSL_CTX_free(context);
  }
  ERR_clear_error();
}

}  // namespace

}  // namespace zuza
