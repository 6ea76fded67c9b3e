// 1 GiB between two TCP connection stacks on loopback with the encryption
// layer on both ends: the connecting end's handler as the outgoing factory
// picks it (SRP for a version 3 secret, TLS with the pre-shared key for a
// read-write secret), the accepting end's chosen from the first bytes, the
// sealing and opening done on a four-thread worker pool. Against the same
// stacks without the layer and a plain loopback TCP copy (bytes per second).

#include <memory>
#include <optional>
#include <string>

#include "core/run_context.h"
#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_handler_pipe.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "jobs/worker_pool.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "share_registry/share_registry.h"
#include "tcp_stack_pair.h"

namespace zuza::bench {

namespace {

class RegisteredFolder final : public ShareRegistryEntry {
 public:
  explicit RegisteredFolder(std::shared_ptr<FolderKey> key) : key_(std::move(key)) { ShareRegistry::Get().Add(this); }
  ~RegisteredFolder() override { ShareRegistry::Get().Remove(this); }
  RegisteredFolder(const RegisteredFolder&) = delete;
  RegisteredFolder& operator=(const RegisteredFolder&) = delete;
  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

void StreamEncrypted(benchmark::State& state, const std::optional<std::string>& secret) {
  std::shared_ptr<FolderKey> folder = secret ? UnmanagedFolderKey::Create(*secret) : nullptr;
  if (!folder) {
    state.SkipWithError("no folder key");
    return;
  }
  RegisteredFolder registered(folder);
  auto pool = std::make_shared<WorkerPool>(4);
  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  context->set_worker_pool(pool);
  // A peer id of the current version: the factory's choice then rests on
  // the secret alone.
  const uint8_t peer_bytes[20] = {0x20, 1, 2, 3};
  const PeerID peer = PeerID::FromBytes(peer_bytes);

  StreamThroughTcpStacks(
      state,
      [&](std::unique_ptr<DataPipe> stack) -> std::unique_ptr<DataPipe> {
        auto layer = std::make_unique<EncryptHandlerPipe>(
            context, EncryptHandler::CreateOutgoing(context, folder, peer, true, EncryptHandler::kRoleClient),
            DataPipeThreadConfig::GetDefaultConfig());
        DataPipe::Attach(*layer, std::move(stack));
        return layer;
      },
      [&](std::unique_ptr<DataPipe> stack) -> std::unique_ptr<DataPipe> {
        auto layer = std::make_unique<EncryptHandlerPipe>(context, nullptr, DataPipeThreadConfig::GetDefaultConfig());
        DataPipe::Attach(*layer, std::move(stack));
        return layer;
      },
      pool);
  pool->Stop();
}

void BM_SrpEncryptedTcpStackPair(benchmark::State& state) {
  StreamEncrypted(state, VavoSecret::GenerateWithPrefixD());
}
BENCHMARK(BM_SrpEncryptedTcpStackPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PskEncryptedTcpStackPair(benchmark::State& state) { StreamEncrypted(state, VavoSecret::GenerateReadWrite()); }
BENCHMARK(BM_PskEncryptedTcpStackPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TcpStackPair(benchmark::State& state) { StreamThroughTcpStacks(state, NoLayers, NoLayers); }
BENCHMARK(BM_TcpStackPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainTcpCopy(benchmark::State& state) { CopyThroughPlainTcp(state); }
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace zuza::bench
