// Throughput of an established encrypted connection's data path: plain bytes
// through the sending handler's Encrypt and the receiving handler's Decrypt,
// in memory, for the pre-shared-key and the peer certificate TLS handlers,
// against the same bytes through raw AES-128-GCM (EVP, 16 KiB records, both
// ways) and through memcpy (bytes_per_second).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "core/run_context.h"
#include "crypto/x509.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/peer_tls_encrypt_handler.h"
#include "encryption/psk_encrypt_handler.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/folder_encryption_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "share_registry/share_registry.h"

namespace zuza {

namespace {

// Keeps the bytes for the peer until they are carried over, and the plain
// bytes delivered (copied, as a connection's owner copies them).
class SinkPipe final : public EncryptHandlerReturnPipe {
 public:
  void SendToPeer(std::span<const uint8_t> bytes) override { to_peer.insert(to_peer.end(), bytes.begin(), bytes.end()); }
  void DeliverPlain(std::span<const uint8_t> bytes) override { plain.insert(plain.end(), bytes.begin(), bytes.end()); }
  void TakeError() override { throw std::runtime_error("handler failed"); }

  std::vector<uint8_t> to_peer;
  std::vector<uint8_t> plain;
};

class Share final : public ShareRegistryEntry {
 public:
  explicit Share(std::shared_ptr<FolderKey> key) : key_(std::move(key)) { ShareRegistry::Get().Add(this); }
  ~Share() override { ShareRegistry::Get().Remove(this); }
  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

// Two handlers connected in memory.
struct Pair {
  std::unique_ptr<EncryptHandler> client;
  std::unique_ptr<EncryptHandler> server;
  SinkPipe client_pipe;
  SinkPipe server_pipe;

  void Carry(SinkPipe& from, EncryptHandler& to, SinkPipe& to_pipe) {
    std::vector<uint8_t> bytes;
    bytes.swap(from.to_peer);
    if (bytes.empty()) return;
    uint64_t delivered = 0;
    to.Decrypt(bytes, delivered, to_pipe);
  }
  void Connect() {
    client->Handshake(client_pipe);
    for (int round = 0; round < 100 && !(client_pipe.to_peer.empty() && server_pipe.to_peer.empty()); ++round) {
      Carry(client_pipe, *server, server_pipe);
      Carry(server_pipe, *client, client_pipe);
    }
    if (!client->Handshake(client_pipe) || !server->Handshake(server_pipe)) {
      throw std::runtime_error("no connection");
    }
  }
  // One write from the client, carried to the server.
  void Transfer(const std::vector<uint8_t>& data) {
    server_pipe.plain.clear();
    client->Encrypt(data, client_pipe);
    Carry(client_pipe, *server, server_pipe);
    if (server_pipe.plain.size() != data.size()) throw std::runtime_error("bytes lost");
  }
};

void RunPair(benchmark::State& state, Pair& pair) {
  const std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    pair.Transfer(data);
    benchmark::DoNotOptimize(pair.server_pipe.plain.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_PskHandlerPair(benchmark::State& state) {
  const std::shared_ptr<FolderKey> folder = UnmanagedFolderKey::Create(VavoSecret::GenerateReadWrite().value());
  Share share(folder);
  Pair pair;
  pair.client = std::make_unique<PSKEncryptHandler>(MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings))),
                                                    std::make_shared<FolderEncryptionKey>(folder, 0), PeerID());
  pair.client->SetRole(EncryptHandler::kRoleClient);
  pair.server = std::make_unique<PSKEncryptHandler>(MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings))));
  pair.server->SetRole(EncryptHandler::kRoleServer);
  pair.Connect();
  RunPair(state, pair);
}
BENCHMARK(BM_PskHandlerPair)->Arg(16 << 10)->Arg(1 << 20);

// A certificate-managed folder of two members, each granted by the root.
struct ManagedFolder {
  ManagedFolder() {
    const std::shared_ptr<UserIdentity> owner = UserIdentity::Generate("owner");
    root = X509VavoCertificate::CreateSelfSigned(owner->GetAuthorityPrivateKey(), owner->GetAuthorityPublicKey(),
                                                 ByteVector(20, 0x80), 1);
    const ACLSigner signer{root, PeerID::FromBytes(ByteVector(20, 0x20)), [next = uint64_t{1}]() mutable {
                             return next++;
                           }};
    auto acl = std::make_shared<FolderACL>(root);
    acl->AddEntry(std::make_shared<AuthorityACLEntry>(root, signer, 1700000000));
    for (const char* name : {"alice", "bob"}) {
      std::shared_ptr<UserIdentity> user = UserIdentity::Generate(name);
      acl->AddEntry(std::make_shared<AccessACLEntry>(user, signer, 1700000000));
      std::shared_ptr<X509VavoCertificate> access =
          X509VavoCertificate::CreateSigned(root, user->GetAccessPublicKey(), user->GetId(), false, 3);
      access->SetPrivateKey(user->GetAccessPrivateKey());
      auto key = std::make_shared<ManagedFolderKey>(user, root, access);
      key->SetACL(acl);
      members.push_back(std::move(key));
    }
  }
  std::shared_ptr<X509VavoCertificate> root;
  std::vector<std::shared_ptr<ManagedFolderKey>> members;
};

void BM_PeerTlsHandlerPair(benchmark::State& state) {
  static const ManagedFolder folder;
  Share share(folder.members[1]);
  Pair pair;
  pair.client = std::make_unique<PeerTLSEncryptHandler>(folder.members[0], PeerID());
  pair.client->SetRole(EncryptHandler::kRoleClient);
  pair.server = std::make_unique<PeerTLSEncryptHandler>();
  pair.server->SetRole(EncryptHandler::kRoleServer);
  pair.Connect();
  RunPair(state, pair);
}
BENCHMARK(BM_PeerTlsHandlerPair)->Arg(16 << 10)->Arg(1 << 20);

// The same bytes sealed and opened with AES-128-GCM in 16 KiB records.
void BM_EvpAes128GcmRecords(benchmark::State& state) {
  constexpr size_t kRecord = 16 << 10;
  const std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  std::vector<uint8_t> sealed(kRecord + 16);
  std::vector<uint8_t> opened(data.size());
  const uint8_t key[16] = {1, 2, 3};
  uint8_t iv[12] = {};
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  uint64_t sequence = 0;
  for (auto _ : state) {
    for (size_t offset = 0; offset < data.size(); offset += kRecord) {
      const int n = int(std::min(kRecord, data.size() - offset));
      std::memcpy(iv + 4, &++sequence, sizeof sequence);
      int out = 0;
      EVP_EncryptInit_ex(seal, EVP_aes_128_gcm(), nullptr, key, iv);
      EVP_EncryptUpdate(seal, sealed.data(), &out, data.data() + offset, n);
      EVP_EncryptFinal_ex(seal, sealed.data() + out, &out);
      EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + n);
      EVP_DecryptInit_ex(open, EVP_aes_128_gcm(), nullptr, key, iv);
      EVP_DecryptUpdate(open, opened.data() + offset, &out, sealed.data(), n);
      EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + n);
      if (EVP_DecryptFinal_ex(open, opened.data() + offset + out, &out) != 1) {
        state.SkipWithError("tag mismatch");
        break;
      }
    }
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpAes128GcmRecords)->Arg(16 << 10)->Arg(1 << 20);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> data(size_t(state.range(0)), 0x5A);
  std::vector<uint8_t> copy(data.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace

}  // namespace zuza
