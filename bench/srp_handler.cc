// Throughput of an established SRP handler pair: bytes enciphered by one side
// and deciphered by the other (bytes_per_second), against the raw AES-128-ECB
// that makes the keystream and against a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "crypto/aes.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/vavo_encrypt_handler.h"
#include "identity/folder_encryption_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "share_registry/share_registry.h"

namespace zuza {

namespace {

// Keeps the last piece handed out; counts bytes.
class BenchPipe final : public EncryptHandlerReturnPipe {
 public:
  void SendToPeer(std::span<const uint8_t> bytes) override { sent.Append(bytes.data(), bytes.size()); }
  void DeliverPlain(std::span<const uint8_t> bytes) override { delivered += bytes.size(); }
  void TakeError() override { failed = true; }
  ByteVector sent;
  size_t delivered = 0;
  bool failed = false;
};

class BenchFolder final : public ShareRegistryEntry {
 public:
  explicit BenchFolder(std::shared_ptr<FolderKey> key) : key_(std::move(key)) { ShareRegistry::Get().Add(this); }
  ~BenchFolder() override { ShareRegistry::Get().Remove(this); }
  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

void Move(BenchPipe& from, VavoEncryptHandler& to, BenchPipe& to_pipe) {
  ByteVector bytes = std::move(from.sent);
  from.sent.clear();
  uint64_t delivered = 0;
  if (!bytes.empty()) to.Decrypt(std::span<const uint8_t>(bytes.data(), bytes.size()), delivered, to_pipe);
}

void BM_SrpPair(benchmark::State& state) {
  std::optional<std::string> text = VavoSecret::GenerateWithPrefixD();
  std::shared_ptr<FolderKey> folder = text ? UnmanagedFolderKey::Create(*text) : nullptr;
  if (!folder) {
    state.SkipWithError("no folder key");
    return;
  }
  BenchFolder registered(folder);
  auto key = std::make_shared<FolderEncryptionKey>(folder, 0);
  key->SetKind(0);
  VavoEncryptHandler client(key, PeerID(), true);
  VavoEncryptHandler server;
  BenchPipe client_pipe;
  BenchPipe server_pipe;
  const uint8_t first = 0;
  client.Encrypt(std::span<const uint8_t>(&first, 1), client_pipe);
  for (int i = 0; i < 4; ++i) {
    Move(client_pipe, server, server_pipe);
    Move(server_pipe, client, client_pipe);
  }
  if (client.GetState() != VavoEncryptHandler::State::kEstablished || server_pipe.delivered != 1) {
    state.SkipWithError("handshake failed");
    return;
  }
  const ByteVector data(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    client.Encrypt(std::span<const uint8_t>(data.data(), data.size()), client_pipe);
    Move(client_pipe, server, server_pipe);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SrpPair)->Arg(16 << 10)->Arg(1 << 20);

// The keystream's own cost: 65,536 bytes of AES-128-ECB per call.
void BM_AesEcbKeystream(benchmark::State& state) {
  Aes aes;
  const ByteVector key(16, 0x11);
  aes.SetKey(key.data());
  ByteVector block(VavoEncryptHandler::kKeystreamLength, 0x22);
  for (auto _ : state) {
    aes.Encrypt(block.data(), block.size(), block.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_AesEcbKeystream);

// Two copies of the bytes, as the pair's two pipes make: the floor.
void BM_PlainCopy(benchmark::State& state) {
  const ByteVector data(size_t(state.range(0)), 0x5A);
  ByteVector wire(data.size());
  ByteVector out(data.size());
  for (auto _ : state) {
    std::memcpy(wire.data(), data.data(), data.size());
    std::memcpy(out.data(), wire.data(), wire.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainCopy)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace

}  // namespace zuza
