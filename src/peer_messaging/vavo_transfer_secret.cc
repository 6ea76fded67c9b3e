#include "peer_messaging/vavo_transfer_secret.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/vavo_discovery.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peer_messaging/peer_message_connection.h"
#include "peers/vavo_peer.h"

namespace zuza {

namespace {

// The my-devices category: the hand-over serves the my-devices folder.
constexpr uint32_t kTransferSecretLog = 0x2000;

// A string value's bytes; nothing when the key is absent or holds no string.
std::optional<std::string> StringOf(const BencodedDict& message, const char* key) {
  size_t length = 0;
  const char* bytes = message.GetStringPtr(key, &length);
  if (!bytes) return std::nullopt;
  return std::string(bytes, length);
}

// The discovery and the settings it points to; members go in reverse
// order, the discovery first.
struct DiscoveryHold {
  std::shared_ptr<DiscoverySettings> settings;
  std::shared_ptr<VavoDiscovery> discovery;
};

}  // namespace

std::shared_ptr<VavoTransferSecret> VavoTransferSecret::CreateWithNewSecret(std::shared_ptr<RunContext> context,
                                                                            VavoTransferSecretDelegate* delegate) {
  const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
  if (!secret) return nullptr;
  return Create(std::move(context), *secret, delegate);
}

std::shared_ptr<VavoTransferSecret> VavoTransferSecret::Create(std::shared_ptr<RunContext> context,
                                                               std::string_view text,
                                                               VavoTransferSecretDelegate* delegate) {
  std::shared_ptr<FolderKey> folder_key = UnmanagedFolderKey::Create(text);
  if (!folder_key) return nullptr;
  return std::make_shared<VavoTransferSecret>(PrivateTag{}, std::move(context), std::move(folder_key), delegate);
}

VavoTransferSecret::VavoTransferSecret(PrivateTag, std::shared_ptr<RunContext> context,
                                       std::shared_ptr<FolderKey> folder_key, VavoTransferSecretDelegate* delegate)
    : context_(std::move(context)), delegate_(delegate), folder_key_(std::move(folder_key)) {
  settings_ = std::make_shared<DiscoverySettings>(context_->settings(), nullptr, context_->main_settings());
  settings_->RequireEncryption();
  CoreLock lock;
  discovery_ = std::make_shared<VavoDiscovery>(context_, folder_key_, this, settings_.get());
}

VavoTransferSecret::~VavoTransferSecret() {
  CoreLock lock;
  DropConnection();
  discovery_->SetCallback(nullptr);
  // The owner may let go of the transfer from inside a discovery call (a
  // lost peer): the discovery must not go under that call, so the core
  // thread releases it once the call is over. When that thread no longer
  // runs, no call is under way and the post releases it at once.
  auto hold = std::make_shared<DiscoveryHold>();
  hold->settings = std::move(settings_);
  hold->discovery = std::move(discovery_);
  PostCallbackToMessageThread([hold] {});
}

std::string VavoTransferSecret::GetSecretText() const { return folder_key_->GetSecret()->GetText(); }

void VavoTransferSecret::SendSecret(std::string_view secret, std::string_view data) {
  LogMasked(kTransferSecretLog, "Transfer Master Secret: send secret");
  CoreLock lock;
  pending_secret_ = secret;
  pending_data_ = data;
}

void VavoTransferSecret::OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport,
                                     uint32_t version, const ByteVector& certificate_name, bool encrypted_peer) {
  // Once the exchange ended the secret has been delivered: a tunnel found
  // later must not send it (and end the transfer) again.
  if (pending_secret_.empty() || done_) return;
  LogMasked(kTransferSecretLog, "Transfer Master Secret: peer found");
  const std::shared_ptr<VavoTransferSecret> self = weak_from_this().lock();
  auto record = std::make_shared<VavoPeer>(context_->settings(), peer, 0, nullptr, context_->main_settings());
  record->UpdateFound(address, transport, version, certificate_name, encrypted_peer);
  DropConnection();
  connection_ = std::make_shared<PeerMessageConnection>(std::move(record), this, kConnectionName);
  // The secret goes out on OnPeerMessageConnected.
  if (!connection_->Open(*discovery_, nullptr)) DropConnection();
}

void VavoTransferSecret::OnPeerLost(const PeerID& /*peer*/) {
  if (done_) return;
  LogMasked(kTransferSecretLog, "Transfer Master Secret: peer lost");
  const std::shared_ptr<VavoTransferSecret> self = weak_from_this().lock();
  Finish(kFinishedPeerLost);
}

void VavoTransferSecret::OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) {
  if (!socket) return;
  // Only the waiting side reads what a device sends; the sending side
  // delivers and is told the end on the stream it opened itself.
  if (!pending_secret_.empty() || done_) {
    socket->Close();
    return;
  }
  const std::shared_ptr<VavoTransferSecret> self = weak_from_this().lock();
  DropConnection();
  connection_ = std::make_shared<PeerMessageConnection>(
      std::make_shared<VavoPeer>(context_->settings(), peer, 0, nullptr, context_->main_settings()), this,
      kConnectionName);
  // The stream may hold the secret already: keep the connection whatever
  // the delivery does to connection_.
  const std::shared_ptr<PeerMessageConnection> adopted = connection_;
  adopted->AttachSocket(std::move(socket));
}

void VavoTransferSecret::OnPeerMessageConnected(PeerMessageConnection* connection) {
  BencodedDict message;
  message.SetText("m", "secret");
  message.SetStringObj("secret", pending_secret_);
  message.SetStringObj("data", pending_data_);
  connection->SendMessage(message);
}

void VavoTransferSecret::OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) {
  const std::shared_ptr<VavoTransferSecret> self = weak_from_this().lock();
  LOG_ASSERT(delegate_ != nullptr);
  const std::optional<std::string> command = StringOf(message, "m");
  if (!command) {
    // Also the empty dictionary of a stream that ended. The owner is not
    // told: the device may still connect again.
    Release(connection);
    return;
  }
  // The command is the peer's: a line shows its start.
  const std::string shown = CutText(*command, kMaxLoggedPeerTextBytes);
  LogMasked(kTransferSecretLog, "Transfer Master Secret: process request '%s'", shown.c_str());
  if (*command == "secret") {
    const std::string secret = StringOf(message, "secret").value_or(std::string());
    const std::string data = StringOf(message, "data").value_or(std::string());
    if (delegate_) delegate_->OnSecretReceived(this, secret, data);
    BencodedDict reply;
    reply.SetText("m", "disconnect");
    connection->SendMessage(reply);
  } else if (*command != "disconnect") {
    // A peer's bad command is no fault of this program: logged, and the
    // exchange ends as any other.
    LogMasked(kTransferSecretLog, "Transfer Master Secret: incorrect command '%s'", shown.c_str());
  }
  Release(connection);
  Finish(kFinishedExchange);
}

void VavoTransferSecret::DropConnection() {
  if (!connection_) return;
  const std::shared_ptr<PeerMessageConnection> connection = std::move(connection_);
  connection->Close();
}

void VavoTransferSecret::Release(PeerMessageConnection* connection) {
  if (connection == connection_.get()) {
    DropConnection();
  } else {
    connection->Close();
  }
}

void VavoTransferSecret::Finish(int code) {
  done_ = true;
  DropConnection();
  if (delegate_) delegate_->OnTransferFinished(this, code);
}

}  // namespace zuza
