#pragma once
// VavoTransferSecret: hands one secret text to a device this one has never
// met. Both devices know a temporary folder secret (shown in a link on one,
// applied on the other) and run a discovery for its share id; the side that
// has something to send (SendSecret) connects to the device it finds and
// sends {"m":"secret","secret":...,"data":...} over a peer message
// connection. The other side hands the secret to its owner, answers
// {"m":"disconnect"}, and both ends finish with 0. A device lost before
// the exchange ended finishes the transfer with 3.
//
// The waiting side (no pending secret) never connects: it adopts the
// streams the other device opens as its own message connections. The
// sending side takes no stream. The discovery's tunnels stay encrypted on
// a LAN whatever lan_encrypt_data says: the secret never crosses in clear,
// and it never reaches a log line.
//
// Threads: made and released on any thread (both take the core lock); the
// discovery and the connection call on the core message thread under the
// core lock; SendSecret takes the core lock itself. No lock of its own.
// Ownership: held through std::shared_ptr; the delegate is not owned and
// outlives the transfer, which may be released from inside a delegate call.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "discovery/vavo_discovery_callback.h"
#include "identity/peer_id.h"
#include "peer_messaging/peer_message_connection_callback.h"

namespace zuza {

class BencodedDict;
class DiscoverySettings;
class FolderKey;
class PeerMessageConnection;
class RunContext;
class TunnelledSocket;
class VavoDiscovery;
class VavoTransferSecret;

// The owner of a transfer. Called on the core message thread.
class VavoTransferSecretDelegate {
 public:
  // The secret and the data text that came with it (absent ones are
  // empty). The result is the owner's own; the transfer ignores it.
  virtual int OnSecretReceived(VavoTransferSecret* transfer, const std::string& secret,
                               const std::string& data) = 0;
  // The transfer ended: kFinishedExchange after a message exchange,
  // kFinishedPeerLost when the device was lost before. Told once.
  virtual void OnTransferFinished(VavoTransferSecret* transfer, int code) = 0;

 protected:
  ~VavoTransferSecretDelegate() = default;
};

class VavoTransferSecret final : public VavoDiscoveryCallback,
                                 public PeerMessageConnectionCallback,
                                 public std::enable_shared_from_this<VavoTransferSecret> {
 public:
  static constexpr int kFinishedExchange = 0;
  static constexpr int kFinishedPeerLost = 3;
  // The name of the transfer's message connections in their log lines.
  static constexpr const char* kConnectionName = "secret transfer";

  // The waiting side: a new read-write temporary secret, to be shown to
  // the user (GetSecretText). Null when the random source fails.
  static std::shared_ptr<VavoTransferSecret> CreateWithNewSecret(std::shared_ptr<RunContext> context,
                                                                 VavoTransferSecretDelegate* delegate);
  // Null when the text is no valid secret: without a folder key there is
  // nothing to discover.
  static std::shared_ptr<VavoTransferSecret> Create(std::shared_ptr<RunContext> context, std::string_view text,
                                                    VavoTransferSecretDelegate* delegate);

  ~VavoTransferSecret();
  VavoTransferSecret(const VavoTransferSecret&) = delete;
  VavoTransferSecret& operator=(const VavoTransferSecret&) = delete;

  // The temporary secret with its suffix, if any.
  std::string GetSecretText() const;
  // Keeps the texts for the next device found; nothing is sent at once.
  void SendSecret(std::string_view secret, std::string_view data);
  // The exchange ended (either way); the owner may drop the transfer.
  // Core thread.
  bool IsDone() const { return done_; }

  // The folder key of the temporary secret, never null; its peer id is the
  // one the discovery announces.
  const std::shared_ptr<FolderKey>& folder_key() const { return folder_key_; }
  // Core thread.
  VavoDiscovery& discovery() const { return *discovery_; }
  // The current message connection; null when none. Core thread.
  const std::shared_ptr<PeerMessageConnection>& connection() const { return connection_; }

  // VavoDiscoveryCallback.
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                   const ByteVector& certificate_name, bool encrypted_peer) override;
  void OnPeerLost(const PeerID& peer) override;
  void OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) override;

  // PeerMessageConnectionCallback.
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override;
  void OnPeerMessageConnected(PeerMessageConnection* connection) override;

 private:
  struct PrivateTag {};

 public:
  VavoTransferSecret(PrivateTag, std::shared_ptr<RunContext> context, std::shared_ptr<FolderKey> folder_key,
                     VavoTransferSecretDelegate* delegate);

 private:
  // Closes and forgets the current connection.
  void DropConnection();
  // Closes the connection, and forgets it when it is the current one.
  void Release(PeerMessageConnection* connection);
  // done_ set, the connection closed, the owner told.
  void Finish(int code);

  std::shared_ptr<RunContext> context_;
  VavoTransferSecretDelegate* delegate_;  // not owned
  const std::shared_ptr<FolderKey> folder_key_;
  // Both outlive the discovery's every call: the destructor hands them to
  // the core thread together (the discovery points to the settings).
  std::shared_ptr<DiscoverySettings> settings_;
  std::shared_ptr<VavoDiscovery> discovery_;
  std::shared_ptr<PeerMessageConnection> connection_;
  std::string pending_secret_;
  std::string pending_data_;
  bool done_ = false;
};

}  // namespace zuza
