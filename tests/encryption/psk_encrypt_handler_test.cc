#include "encryption/psk_encrypt_handler.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "codec/base64.h"
#include "core/run_context.h"
#include "encryption/handler_pair.h"
#include "encryption/machine_psk_suites.h"
#include "identity/folder_encryption_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr uint32_t kPskTestLogCategory = 0x1000;

std::shared_ptr<RunContext> PskRunContext(const std::optional<std::string>& ciphers = std::nullopt) {
  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  if (ciphers) {
    EXPECT_TRUE(context->settings()->SetByIndex<std::string>(kTunnelCiphers, *ciphers));
  }
  return context;
}

std::shared_ptr<FolderKey> NewPskFolderKey() {
  const std::optional<std::string> text = VavoSecret::GenerateReadWrite();
  EXPECT_TRUE(text.has_value());
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(text.value_or(""));
  EXPECT_NE(key, nullptr);
  return key;
}

std::shared_ptr<FolderEncryptionKey> PskOutgoingKey(std::shared_ptr<FolderKey> folder) {
  return std::make_shared<FolderEncryptionKey>(std::move(folder), 0);
}

PeerID PskTestPeer() { return PeerID::FromBytes(ByteVector(20, 0x42)); }

// Handlers made as the factories make them.
std::unique_ptr<PSKEncryptHandler> MakePskClient(const std::shared_ptr<FolderKey>& folder,
                                              std::shared_ptr<RunContext> context = PskRunContext()) {
  auto handler = std::make_unique<PSKEncryptHandler>(std::move(context), PskOutgoingKey(folder), PskTestPeer());
  handler->SetRole(EncryptHandler::kRoleClient);
  return handler;
}

std::unique_ptr<PSKEncryptHandler> MakePskServer(std::shared_ptr<RunContext> context = PskRunContext()) {
  auto handler = std::make_unique<PSKEncryptHandler>(std::move(context));
  handler->SetRole(EncryptHandler::kRoleServer);
  return handler;
}

// The secret-based key of one folder whose secret answers for another: the
// same share id, another pre-shared key.
class ForeignSecretKey final : public FolderKey {
 public:
  ForeignSecretKey(std::shared_ptr<FolderKey> named, std::shared_ptr<FolderKey> keyed)
      : named_(std::move(named)), keyed_(std::move(keyed)) {}
  bool IsValid() const override { return true; }
  bool IsManaged() const override { return false; }
  const ByteVector& GetKeyId() const override { return named_->GetKeyId(); }
  bool CanWrite() const override { return true; }
  bool VerifyEntrySignature(const SignedEntry&) const override { return false; }
  bool SignEntry(SignableEntry&, bool) override { return false; }
  bool HasEncryptionKey() const override { return false; }
  bool IsEncrypted() const override { return false; }
  std::shared_ptr<VavoSecret> GetSecret() const override { return keyed_->GetSecret(); }
  bool Save(BencodedDict&, bool) const override { return false; }
  bool IsEncryptedReplica() const override { return false; }
  const HashProvider& GetHashProvider() const override { return keyed_->GetHashProvider(); }
  std::shared_ptr<FolderKey> Clone() const override { return nullptr; }

 private:
  std::shared_ptr<FolderKey> named_;
  std::shared_ptr<FolderKey> keyed_;
};

// Whether a handler logged that it offers exactly these suites.
bool OffersExactly(const CaptureLog& log, const std::string& suites) {
  const std::string tail = "]: Supported ciphers: " + suites;
  for (const std::string& line : log.Lines()) {
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// What the default setting makes the handlers offer here, and the suite two
// of them agree on (the client's first).
const std::vector<std::string>& DefaultPskOffer() {
  static const std::vector<std::string> offer =
      MachinePskOffer({"DHE-PSK-AES128-GCM-SHA256", "DHE-PSK-AES256-GCM-SHA384"});
  return offer;
}

TEST(PSKEncryptHandler, SameSecretConnectsOverTls12InAnyChunking) {
  ASSERT_FALSE(DefaultPskOffer().empty());
  const std::string negotiated = DefaultPskOffer().front();
  const size_t kChunks[] = {1, 5, 300, 16384, 0};
  for (const size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    const std::shared_ptr<FolderKey> folder = NewPskFolderKey();
    RegisteredShare share(folder);
    ScopedLogMask mask(kPskTestLogCategory);
    CaptureLog log;
    std::unique_ptr<PSKEncryptHandler> client = MakePskClient(folder);
    std::unique_ptr<PSKEncryptHandler> server = MakePskServer();
    EXPECT_TRUE(OffersExactly(log, JoinedSuites(DefaultPskOffer())));
    EXPECT_STREQ(client->GetProtocolName(), "TLS-PSK");

    HandlerPair pair(*client, *server, chunk);
    pair.Connect();
    ASSERT_TRUE(client->IsEstablished());
    ASSERT_TRUE(server->IsEstablished());
    EXPECT_TRUE(client->Handshake(pair.client.pipe()));
    for (const PSKEncryptHandler* handler : {client.get(), server.get()}) {
      EXPECT_TRUE(log.Contains(FormatString("TLSPSK[%p]: cipher: %s, version: TLSv1.2",
                                            static_cast<const void*>(handler), negotiated.c_str())));
    }

    // The server now holds the key of the folder the client named; both
    // report kind 0 all the same.
    EXPECT_EQ(server->GetEncryptionKey()->GetFolderKey(), folder);
    EXPECT_EQ(server->GetEncryptionKey()->GetKind(), 1);
    EXPECT_EQ(server->GetKeyKind(), 0);
    EXPECT_EQ(client->GetKeyKind(), 0);

    pair.ClientWrites("hello from the client");
    pair.ServerWrites("and back");
    EXPECT_EQ(pair.server.PlainText(), "hello from the client");
    EXPECT_EQ(pair.client.PlainText(), "and back");
    for (const PSKEncryptHandler* handler : {client.get(), server.get()}) {
      EXPECT_EQ(handler->GetError().code, VAVO_ERROR::SE_NO_ERROR);
    }
    EXPECT_EQ(pair.client.pipe().errors_taken + pair.server.pipe().errors_taken, 0);
  }
}

TEST(PSKEncryptHandler, LargeWritesArriveWholeInRecordSizedPieces) {
  const std::shared_ptr<FolderKey> folder = NewPskFolderKey();
  RegisteredShare share(folder);
  std::unique_ptr<PSKEncryptHandler> client = MakePskClient(folder);
  std::unique_ptr<PSKEncryptHandler> server = MakePskServer();
  HandlerPair pair(*client, *server, 4000);
  pair.Connect();
  ASSERT_TRUE(server->IsEstablished());

  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const size_t sends_before = pair.client.pipe().send_calls.size();
  pair.ClientWrites(data);
  EXPECT_EQ(pair.server.PlainText(), data);
  EXPECT_EQ(pair.server.delivered_total, data.size());
  // Every piece handed to SendToPeer fits the transfer buffer, and the
  // records hold more than the data.
  const std::vector<size_t>& sends = pair.client.pipe().send_calls;
  size_t sent = 0;
  for (size_t i = sends_before; i < sends.size(); ++i) {
    EXPECT_LE(sends[i], 16384u);
    sent += sends[i];
  }
  EXPECT_GT(sent, data.size());

  // An empty write is no write and no failure.
  client->Encrypt({}, pair.client.pipe());
  EXPECT_EQ(pair.client.pipe().send_calls.size(), sends.size());
  EXPECT_EQ(client->GetError().code, VAVO_ERROR::SE_NO_ERROR);

  // An empty delivery only flushes.
  uint64_t delivered = 99;
  EXPECT_FALSE(server->Decrypt({}, delivered, pair.server.pipe()));
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_NO_ERROR);
}

TEST(PSKEncryptHandler, TunnelCiphersChooseTheSuite) {
  struct Case {
    const char* setting;
    std::vector<std::string> listed;  // its names but VAVO-SRP
  };
  const Case cases[] = {
      {"VAVO-SRP", {}},
      {"", {}},
      {"VAVO-SRP;DHE-PSK-AES256-GCM-SHA384", {"DHE-PSK-AES256-GCM-SHA384"}},
      {"PSK-AES128-GCM-SHA256;NO-SUCH-CIPHER", {"PSK-AES128-GCM-SHA256", "NO-SUCH-CIPHER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::vector<std::string> offer = MachinePskOffer(c.listed);
    ASSERT_FALSE(offer.empty());
    const std::shared_ptr<FolderKey> folder = NewPskFolderKey();
    RegisteredShare share(folder);
    ScopedLogMask mask(kPskTestLogCategory);
    CaptureLog log;
    std::unique_ptr<PSKEncryptHandler> client = MakePskClient(folder, PskRunContext(c.setting));
    std::unique_ptr<PSKEncryptHandler> server = MakePskServer(PskRunContext(c.setting));
    EXPECT_TRUE(OffersExactly(log, JoinedSuites(offer)));
    HandlerPair pair(*client, *server);
    pair.Connect();
    EXPECT_TRUE(server->IsEstablished());
    EXPECT_TRUE(log.Contains("]: cipher: " + offer.front() + ", version: TLSv1.2"));
  }
}

// Devices whose TLS libraries differ in what they offer still meet: a
// handler whose setting names only suites its library lacks, or lists them
// among others, offers the fall-backs and connects to one with the default.
TEST(PSKEncryptHandler, NamesTheLibraryLacksAreLeftOutAndTheFallbacksMeet) {
  const char* kLacking = "NO-SUCH-CIPHER-OF-THIS-TEST";
  struct Case {
    std::string client_setting;
    std::string server_setting;
  };
  const std::string only_lacking = std::string("VAVO-SRP;") + kLacking + ";ANOTHER-MISSING-SUITE";
  const std::string mixed = std::string(kLacking) + ";DHE-PSK-AES128-GCM-SHA256;PSK-AES256-GCM-SHA384";
  const std::string kDefault = "VAVO-SRP;DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384";
  const Case cases[] = {
      {only_lacking, kDefault},
      {kDefault, only_lacking},
      {mixed, kDefault},
      {only_lacking, mixed},
  };
  ScopedLogMask mask(kPskTestLogCategory);
  CaptureLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_setting + " against " + c.server_setting);
    const std::shared_ptr<FolderKey> folder = NewPskFolderKey();
    RegisteredShare share(folder);
    std::unique_ptr<PSKEncryptHandler> client = MakePskClient(folder, PskRunContext(c.client_setting));
    std::unique_ptr<PSKEncryptHandler> server = MakePskServer(PskRunContext(c.server_setting));
    ASSERT_TRUE(client->IsInitialised());
    ASSERT_TRUE(server->IsInitialised());
    HandlerPair pair(*client, *server);
    pair.Connect();
    EXPECT_TRUE(client->IsEstablished());
    EXPECT_TRUE(server->IsEstablished());
    pair.ClientWrites("across libraries");
    EXPECT_EQ(pair.server.PlainText(), "across libraries");
  }
  // Each lacking name is told once for the process, however many handlers
  // are made with it.
  size_t told = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find(std::string("TLS: this TLS library has no cipher \"") + kLacking + "\"; it is not offered") !=
        std::string::npos) {
      ++told;
    }
  }
  EXPECT_EQ(told, 1u);
  EXPECT_FALSE(log.Contains(std::string("Supported ciphers: ") + kLacking));
}

TEST(PSKEncryptHandler, UnknownShareAndDifferingKeysFailBothSides) {
  struct Case {
    const char* name;
    bool register_client_folder;
    bool foreign_secret;  // the server's folder answers with another secret
    const char* server_line;
    const char* server_reason;
    const char* client_reason;
  };
  const Case cases[] = {
      {"share not registered", false, false, "TLSPSK: bad shareID", "psk identity not found(",
       "tlsv1 alert unknown psk identity("},
      {"differing keys", true, true, "connection with a peer has been aborted, direction 1", "",
       "sslv3 alert bad record mac("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<FolderKey> folder = NewPskFolderKey();
    std::shared_ptr<FolderKey> server_folder = folder;
    if (c.foreign_secret) server_folder = std::make_shared<ForeignSecretKey>(folder, NewPskFolderKey());
    std::optional<RegisteredShare> share;
    if (c.register_client_folder) share.emplace(server_folder);
    ScopedLogMask mask(kPskTestLogCategory);
    CaptureLog log;
    std::unique_ptr<PSKEncryptHandler> client = MakePskClient(folder);
    std::unique_ptr<PSKEncryptHandler> server = MakePskServer();
    HandlerPair pair(*client, *server);
    pair.Connect();
    EXPECT_TRUE(log.Contains(c.server_line));
    for (const PSKEncryptHandler* handler : {client.get(), server.get()}) {
      EXPECT_FALSE(handler->IsEstablished());
      EXPECT_EQ(handler->GetError().code, VAVO_ERROR::SE_ENC_TLS_ERROR);
    }
    // The library's reason and code, "%S(%d)".
    EXPECT_EQ(client->GetError().message.rfind(c.client_reason, 0), 0u) << client->GetError().message;
    EXPECT_EQ(server->GetError().message.rfind(c.server_reason, 0), 0u) << server->GetError().message;
    EXPECT_EQ(pair.client.pipe().errors_taken, 1);
    EXPECT_EQ(pair.server.pipe().errors_taken, 1);
    EXPECT_TRUE(log.Contains(FormatString("TLSPSK[%p]: connection with a peer has been aborted, direction 1",
                                          static_cast<const void*>(server.get()))));
    EXPECT_TRUE(log.Contains(FormatString("TLSPSK[%p]: connection with a peer has been aborted, direction 0",
                                          static_cast<const void*>(client.get()))));
    // A failed handler stays failed and starts nothing again.
    const size_t sends = pair.client.pipe().send_calls.size();
    EXPECT_FALSE(client->Handshake(pair.client.pipe()));
    EXPECT_EQ(pair.client.pipe().send_calls.size(), sends);
    EXPECT_EQ(client->GetError().code, VAVO_ERROR::SE_ENC_TLS_ERROR);
  }
}

// A TLS client made straight from the library, with the protocol versions,
// identity and key a test chooses: the peers the handler does not make.
class LibraryPskClient final : public EncryptHandler {
 public:
  LibraryPskClient(int min_version, int max_version, std::string identity, std::vector<uint8_t> key)
      : identity_(std::move(identity)), key_(std::move(key)) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(context_, 0);
    SSL_CTX_set_min_proto_version(context_, min_version);
    SSL_CTX_set_max_proto_version(context_, max_version);
    SSL_CTX_set_cipher_list(context_, "PSK:@SECLEVEL=0");
    ssl_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_app_data(ssl_, this);
    SSL_set_psk_client_callback(ssl_, &LibraryPskClient::Callback);
    SSL_set_connect_state(ssl_);
  }
  ~LibraryPskClient() override {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  const char* GetProtocolName() const override { return "library"; }
  void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override {
    SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
    Flush(pipe);
  }
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override {
    delivered = 0;
    BIO_write(in_, received.data(), static_cast<int>(received.size()));
    if (!Handshake(pipe)) return false;
    char buffer[4096];
    int read = 0;
    while ((read = SSL_read(ssl_, buffer, sizeof buffer)) > 0) {
      pipe.DeliverPlain(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(read)));
      delivered += static_cast<uint64_t>(read);
    }
    Flush(pipe);
    return delivered != 0;
  }
  bool Handshake(EncryptHandlerReturnPipe& pipe) override {
    if (!established_ && !HasError()) {
      ERR_clear_error();
      const int result = SSL_do_handshake(ssl_);
      const int error = SSL_get_error(ssl_, result);
      if (result == 1) {
        established_ = true;
      } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        SetError(VAVO_ERROR::SE_ENC_TLS_ERROR);
      }
      ERR_clear_error();
    }
    Flush(pipe);
    return established_;
  }

 private:
  static unsigned int Callback(SSL* ssl, const char*, char* identity, unsigned int max_identity_len,
                               unsigned char* psk, unsigned int max_psk_len) {
    auto* self = static_cast<LibraryPskClient*>(SSL_get_app_data(ssl));
    if (self->identity_.size() >= max_identity_len || self->key_.size() > max_psk_len) return 0;
    std::memcpy(identity, self->identity_.c_str(), self->identity_.size() + 1);
    std::memcpy(psk, self->key_.data(), self->key_.size());
    return static_cast<unsigned int>(self->key_.size());
  }
  void Flush(EncryptHandlerReturnPipe& pipe) {
    char buffer[4096];
    int read = 0;
    while ((read = BIO_read(out_, buffer, sizeof buffer)) > 0) {
      pipe.SendToPeer(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(read)));
    }
  }

  std::string identity_;
  std::vector<uint8_t> key_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  bool established_ = false;
};

std::string PskLowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string PskHyphenated(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 0 && i % 4 == 0) out += i % 8 == 0 ? " " : "-";
    out += text[i];
  }
  return out;
}

TEST(PSKEncryptHandler, ServerAgainstOtherClients) {
  struct Case {
    const char* name;
    int min_version;
    int max_version;
    std::string (*identity)(const std::string& canonical);
    bool connects;
  };
  const Case cases[] = {
      {"the handler's own identity", TLS1_2_VERSION, TLS1_2_VERSION, [](const std::string& s) { return s; }, true},
      {"lower-case identity", TLS1_2_VERSION, TLS1_2_VERSION, [](const std::string& s) { return PskLowerCase(s); },
       true},
      {"hyphens and spaces inside", TLS1_2_VERSION, TLS1_2_VERSION, &PskHyphenated, true},
      {"TLS 1.3 only", TLS1_3_VERSION, TLS1_3_VERSION, [](const std::string& s) { return s; }, false},
      {"TLS 1.1 only", TLS1_1_VERSION, TLS1_1_VERSION, [](const std::string& s) { return s; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<FolderKey> folder = NewPskFolderKey();
    RegisteredShare share(folder);
    const FolderEncryptionKey key(folder, 1);
    const ByteVector secret = key.GetSecretBytes();
    ASSERT_FALSE(secret.empty());
    LibraryPskClient client(c.min_version, c.max_version, c.identity(Base32Encode(folder->GetKeyId())),
                            std::vector<uint8_t>(secret.begin(), secret.end()));
    ScopedLogMask mask(kPskTestLogCategory);
    CaptureLog log;
    std::unique_ptr<PSKEncryptHandler> server = MakePskServer();
    HandlerPair pair(client, *server);
    pair.Connect();
    if (c.connects) {
      EXPECT_TRUE(server->IsEstablished());
      EXPECT_EQ(server->GetEncryptionKey()->GetFolderKey(), folder);
      pair.ClientWrites("over the library client");
      EXPECT_EQ(pair.server.PlainText(), "over the library client");
      EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_NO_ERROR);
    } else {
      EXPECT_FALSE(server->IsEstablished());
      EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_ENC_TLS_ERROR);
      EXPECT_EQ(pair.server.pipe().errors_taken, 1);
      EXPECT_TRUE(log.Contains("connection with a peer has been aborted, direction 1"));
      EXPECT_NE(client.GetError().code, VAVO_ERROR::SE_NO_ERROR);
      EXPECT_NE(server->GetError().message.find("unsupported protocol"), std::string::npos)
          << server->GetError().message;
    }
  }
}

}  // namespace

}  // namespace zuza
