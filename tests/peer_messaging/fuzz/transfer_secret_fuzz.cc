// The waiting side of a secret hand-over as a device's bytes reach it: the
// stream the device opened is handed to the transfer as its discovery
// hands it over, and its length-framed bodies, plain or zlib, are read by
// the transfer's message connection. The first input byte cuts the rest
// into reads. Whatever arrives, the owner is given at most one secret and
// told the end at most once; once the exchange ended the transfer holds no
// connection and reads nothing more.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/fuzzed_stream.h"
#include "discovery/tunnelled_socket.h"
#include "identity/peer_id.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/vavo_transfer_secret.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

using namespace zuza;

namespace {

class CountingOwner final : public VavoTransferSecretDelegate {
 public:
  int OnSecretReceived(VavoTransferSecret*, const std::string&, const std::string&) override {
    if (received > 0 || finished > 0) abort();
    ++received;
    return 0;
  }
  void OnTransferFinished(VavoTransferSecret* transfer, int code) override {
    if (finished > 0 || code != VavoTransferSecret::kFinishedExchange || !transfer->IsDone()) abort();
    ++finished;
  }

  int received = 0;
  int finished = 0;
};

// The device's own settings for the process: no trackers, no relays.
std::shared_ptr<RunContext> MakeContext() {
  auto defaults = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(defaults.get());
  auto settings = std::make_shared<TransferSettings>(defaults);
  settings->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
  settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(settings);
  return MakeRunContext(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a peer's
  // bytes: under the core lock.
  CoreLock core_lock;
  if (size == 0) return 0;
  static const std::shared_ptr<RunContext> context = MakeContext();  // lives for the process
  RefreshClockCache();
  const uint8_t mode = data[0];
  ++data;
  --size;

  HeldThreadWork work;
  CountingOwner owner;
  std::shared_ptr<VavoTransferSecret> transfer =
      VavoTransferSecret::Create(context, "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G", &owner);
  if (!transfer) abort();
  const PeerID peer_id = PeerID::FromString("B200000000000000000000000000000000000002");
  auto socket = std::make_shared<TunnelledSocket>(*context->settings(), work.config, peer_id, 1);
  transfer->OnIncomingConnection(peer_id, socket);
  DeliverInReads(*socket, std::span(data, size), mode, 257,
                 [&transfer] { return transfer->connection() != nullptr; });
  if (transfer->IsDone() != (owner.finished == 1) || (transfer->IsDone() && transfer->connection())) abort();

  transfer.reset();
  socket.reset();
  return 0;
}
