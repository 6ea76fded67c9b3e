#pragma once
// VavoPeer: a folder's record of one peer. For now it holds what the
// folder's state, warnings, availability table and the session statistics
// read: the peer's id, its slot in the table, the code of the last error that
// a merge with the peer ended with, its current address and transport, the
// byte differences between it and this device, and its traffic meter. The
// discovery and messaging code fills them as it comes.
//
// Ownership: shared by the folder's peer list (BaseTransfer::GetPeers).
// Threads: the core message thread, under the core lock; no lock of its own,
// except the meter, which any thread may feed (util/speed_meter.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "identity/peer_id.h"
#include "platform/speed_meter.h"
#include "platform/vavo_error.h"

namespace zuza {

class PeerMessageConnection;

class VavoPeer {
 public:
  explicit VavoPeer(const PeerID& id) : id_(id) {}
  VavoPeer(const VavoPeer&) = delete;
  VavoPeer& operator=(const VavoPeer&) = delete;

  const PeerID& GetPeerID() const { return id_; }
  // SE_NO_ERROR until a merge with the peer fails.
  VAVO_ERROR GetLastError() const { return last_error_; }
  void SetLastError(VAVO_ERROR code) { last_error_ = code; }

  // The peer's place in the folder's availability table; -1 while it has none.
  int32_t GetSlotIndex() const { return slot_index_; }
  void SetSlotIndex(int32_t index) { slot_index_ = index; }

  // Port 0 while the peer has no current address.
  const SockAddr& GetCurrentAddress() const { return current_address_; }
  void SetCurrentAddress(const SockAddr& address) { current_address_ = address; }
  TRANSPORT GetTransport() const { return transport_; }
  void SetTransport(TRANSPORT transport) { transport_ = transport; }

  // Bytes of the folder's files that the peer has and this device lacks
  // (download), and the reverse (upload).
  uint64_t GetDownloadDifference() const { return download_difference_; }
  uint64_t GetUploadDifference() const { return upload_difference_; }
  void SetDifferences(uint64_t download, uint64_t upload) {
    download_difference_ = download;
    upload_difference_ = upload;
  }

  // First channel: bytes received from the peer; second: bytes sent to it.
  SpeedMeter& GetSpeedMeter() { return speed_meter_; }
  const SpeedMeter& GetSpeedMeter() const { return speed_meter_; }

  // The peer's software version (identity/peer_version.h); 1.2.0 until
  // the peer tells its own.
  uint32_t GetVersion() const { return version_; }
  void SetVersion(uint32_t version) { version_ = version; }

  // The peer message connections to this peer. The list holds them alive;
  // a connection leaves it when it closes.
  void AddMessageConnection(std::shared_ptr<PeerMessageConnection> connection) {
    message_connections_.push_back(std::move(connection));
  }
  // Forgets every reference to the connection.
  void RemoveMessageConnection(const PeerMessageConnection* connection) {
    std::erase_if(message_connections_, [connection](const auto& held) { return held.get() == connection; });
  }
  const std::vector<std::shared_ptr<PeerMessageConnection>>& GetMessageConnections() const {
    return message_connections_;
  }

 private:
  uint32_t version_ = 0x01020000;
  std::vector<std::shared_ptr<PeerMessageConnection>> message_connections_;
  const PeerID id_;
  VAVO_ERROR last_error_ = VAVO_ERROR::SE_NO_ERROR;
  int32_t slot_index_ = -1;
  SockAddr current_address_;
  TRANSPORT transport_ = TRANSPORT::UNKNOWN;
  uint64_t download_difference_ = 0;
  uint64_t upload_difference_ = 0;
  SpeedMeter speed_meter_;
};

}  // namespace zuza
