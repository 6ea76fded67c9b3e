#pragma once
// PeerMessageConnection: a two-way channel of bencoded dictionaries between
// this device and one peer of one folder, carried by one tunnelled stream.
// Each message is a big-endian 32-bit length and a body: the bencoded
// dictionary, or its zlib stream when the peer's version reads those and
// the stream is shorter. A body is taken as compressed exactly when it has
// at least 3 bytes and starts 78 9C; a dictionary's bencoding starts "d",
// so the two never collide. Frames of length 0 are skipped.
//
// A connection serves one exchange: it is opened on an outgoing stream
// (Open) or built on an accepted one (AttachSocket), hands every received
// dictionary to its callback and, once closed (Close, or Abort on any
// error or the stream's end), stays closed. Abort always shows the owner an
// empty dictionary first.
//
// Threads: the core message thread only, where the stream delivers; no
// lock. Ownership: always held through std::shared_ptr (the owner, the
// peer's list of message connections, a pending merge request). Every entry
// point that may call out holds a reference to the connection itself, so a
// callback dropping the owner's last reference cannot destroy it under the
// running call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "discovery/tunnelled_socket.h"

namespace zuza {

class BencodedDict;
class PeerMessageConnectionCallback;
class TunnelledSocketOpener;
class VavoFolderMergeController;
class VavoPeer;

class PeerMessageConnection final : public TunnelledSocket::Listener,
                                    public std::enable_shared_from_this<PeerMessageConnection> {
 public:
  using OpenCallback = std::function<void(PeerMessageConnection*)>;

  // The largest body accepted, plain or inflated: the largest request a
  // peer may make. A longer length word is refused before any body byte is
  // kept, so a peer cannot make this device buffer without bound.
  static constexpr uint32_t kMaxBodyLength = 134217728;
  // The inflate output grows by this much whenever it fills.
  static constexpr size_t kInflateStep = 1024 * 1024;

  // The name goes only to the log lines.
  PeerMessageConnection(std::shared_ptr<VavoPeer> peer, PeerMessageConnectionCallback* callback, std::string name);
  ~PeerMessageConnection();
  PeerMessageConnection(const PeerMessageConnection&) = delete;
  PeerMessageConnection& operator=(const PeerMessageConnection&) = delete;

  // Outgoing: makes a new stream to the peer and opens it through the
  // folder's discovery. True when the open is under way (the outcome comes
  // through the stream's state: on_open, or the callback's
  // OnPeerMessageConnected when on_open is empty, or an Abort); false, no
  // stream kept, when discovery cannot reach the peer.
  bool Open(TunnelledSocketOpener& discovery, OpenCallback on_open);
  // Incoming: takes over an accepted stream and reads what it already
  // holds at once; a stream already ended ends the connection at once.
  void AttachSocket(std::shared_ptr<TunnelledSocket> socket);
  // Sends one dictionary. Without a stream (before Open or AttachSocket,
  // after Close) the message is logged and dropped.
  void SendMessage(const BencodedDict& message);
  // One plain frame of the dictionary on a stream no connection holds (a
  // one-message answer before the stream is closed).
  static void SendFrame(TunnelledSocket& socket, const BencodedDict& message);
  // Ends the stream, forgets the callback and leaves the peer's list of
  // message connections. Later calls do nothing.
  void Close();
  // Shows the callback an empty dictionary, then closes.
  void Abort();

  // Null after Close.
  const std::shared_ptr<VavoPeer>& peer() const { return peer_; }
  // Null before Open or AttachSocket and after Close.
  const std::shared_ptr<TunnelledSocket>& socket() const { return socket_; }
  // Null after Close: a connection without one is finished.
  PeerMessageConnectionCallback* callback() const { return callback_; }
  bool attached() const { return attached_; }
  const std::string& name() const { return name_; }
  uint32_t messages_received() const { return messages_received_; }
  // The connection's number in its log lines.
  uint32_t log_id() const;

  // The merge running over this connection, owned by it; null when none.
  VavoFolderMergeController* merge_controller() const { return merge_controller_.get(); }
  void SetMergeController(std::unique_ptr<VavoFolderMergeController> controller);
  // Hands the merge over (null when none); the connection keeps none.
  std::unique_ptr<VavoFolderMergeController> TakeMergeController();
  // An accepted connection learns its device from the peer's first message;
  // ignored after Close.
  void SetPeer(std::shared_ptr<VavoPeer> peer);

  // TunnelledSocket::Listener.
  void OnData(TunnelledSocket* socket) override;
  void OnStateChanged(TunnelledSocket* socket) override;
  // While the stream is being opened, and from each message sent until the
  // next one arrives: the exchange waits for the peer. A connection that
  // owes the answer itself (a merge request queued here) only idles.
  bool AwaitsAnswer(const TunnelledSocket& socket) const override;

 private:
  static void WriteFrame(TunnelledSocket& socket, std::string_view body);
  // One complete body from the peer.
  void OnPacket(std::string_view body);
  // Bytes that are no message: the tunnel carrying them is out of step or
  // damaged, so it is closed with the cause (every stream on it ends, this
  // connection with an Abort); on no tunnel, the connection aborts alone.
  void CloseTunnelFor(const std::string& cause);
  // Makes this the listener of a new stream; a stream held before is closed
  // first, so it never calls a connection that no longer wants it.
  void TakeSocket(std::shared_ptr<TunnelledSocket> socket);

  // Body length of the frame being received; 0 while its length word is
  // awaited.
  uint64_t pending_length_ = 0;
  std::shared_ptr<VavoPeer> peer_;
  std::shared_ptr<TunnelledSocket> socket_;
  PeerMessageConnectionCallback* callback_;  // not owned
  OpenCallback on_open_;
  bool attached_ = false;
  const std::string name_;
  uint32_t messages_received_ = 0;
  bool awaiting_answer_ = false;
  // Released by the destructor at the latest.
  std::unique_ptr<VavoFolderMergeController> merge_controller_;
};

}  // namespace zuza
