#pragma once
// EncryptHandler: the byte transformer that every encrypted connection runs
// its bytes through (SRP, TLS with a pre-shared key, certificate TLS, the
// web server's HTTPS). Plain bytes of the own side go in through Encrypt,
// bytes from the peer through Decrypt; the results leave through the
// EncryptHandlerReturnPipe passed to that call. A handler never touches a
// socket, a thread or a timer.
//
// Contract the owner relies on:
// - Encrypt takes every byte it is given; what it makes for the peer goes to
//   SendToPeer in order, perhaps in pieces, perhaps later (a handler may hold
//   bytes until its handshake is done). The owner calls it only once
//   Handshake has answered true.
// - Decrypt takes every byte it is given and keeps partial records itself.
//   Plain bytes go to DeliverPlain, handshake replies to SendToPeer. True
//   when plain bytes were delivered, with `delivered` set to their count;
//   false (delivered 0) means nothing came out, which is a failure only when
//   GetError now reports a code.
// - Handshake advances a handshake this side starts and answers whether the
//   handler is established; it may be called any number of times.
// - A failure sets the error; once set it is never cleared (a later failure
//   may replace it), and the owner ends the connection with it. Handlers that have a return pipe at hand also call
//   its TakeError.
//
// Ownership and threads: one owner at a time holds a handler through a
// std::unique_ptr and deletes it with the connection. Calls into one handler
// never overlap (the owner runs one job per connection at a time) but may come
// from different threads one after another.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "identity/peer_id.h"
#include "platform/data_pipe_error.h"

namespace zuza {

class EncryptHandlerReturnPipe;
class FolderEncryptionKey;
class FolderKey;
class RunContext;

class EncryptHandler {
 public:
  // The side a handler takes in a handshake.
  static constexpr int32_t kRoleClient = 0;  // the connecting side
  static constexpr int32_t kRoleServer = 1;  // the accepting side

  // The handler of an accepted connection, chosen from the first bytes the
  // peer sent (all bytes received so far): a peer-TLS hello, an SRP hello
  // (only when the "tunnel_ciphers" setting allows "VAVO-SRP"), else TLS with
  // a pre-shared key. While the bytes cannot tell yet, none with decided
  // false; the caller asks again with more. A returned handler has the
  // server role. Reads the setting from the context's settings store.
  static std::unique_ptr<EncryptHandler> CreateIncoming(const std::shared_ptr<RunContext>& run_context,
                                                        std::span<const uint8_t> received, bool& decided);
  // The handler of a connection this device opens to a peer of the folder:
  // certificate TLS for a certificate-managed key; for a secret-based key
  // SRP when "VAVO-SRP" is allowed and the peer's id is of version 1 or
  // below or the folder secret is of version 3, otherwise TLS with a
  // pre-shared key. encrypt_data false lets the SRP handler carry data
  // plain after authentication. None (reported) without a folder key.
  static std::unique_ptr<EncryptHandler> CreateOutgoing(const std::shared_ptr<RunContext>& run_context,
                                                        std::shared_ptr<FolderKey> folder_key, const PeerID& peer,
                                                        bool encrypt_data, int32_t role);

  // Role server, no error, an empty key (no folder key, kind 0), no peer.
  EncryptHandler();
  virtual ~EncryptHandler();
  EncryptHandler(const EncryptHandler&) = delete;
  EncryptHandler& operator=(const EncryptHandler&) = delete;

  // The kind of the handler's key (0 none or not yet known, 1 normal, 4 the
  // key every holder of an encryption secret shares).
  virtual int32_t GetKeyKind() const;
  virtual void SetRole(int32_t role);
  // A constant text naming the protocol ("SRP", "TLS-PSK", "TLS", "HTTPS").
  virtual const char* GetProtocolName() const = 0;

  virtual void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) = 0;
  virtual bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) = 0;
  virtual bool Handshake(EncryptHandlerReturnPipe& pipe) = 0;
  // The error of a connection that the peer closes before this handler's
  // handshake is complete: a peer refuses what it is offered (an unknown
  // share, a wrong proof) by closing without a word, so that close is the
  // handshake's failure. SE_NO_ERROR once the handshake is complete, when a
  // close is an ordinary end; the base answers SE_NO_ERROR always. Read
  // between jobs only.
  virtual VAVO_ERROR GetCloseInHandshakeError() const;

  // The error becomes the code with the context "EncryptHandler" and the
  // code's text. SE_NO_ERROR is ignored: a failed handler stays failed.
  virtual void SetError(VAVO_ERROR code);
  virtual DataPipeError GetError() const;

  int32_t GetRole() const { return role_; }
  // Never null.
  const std::shared_ptr<FolderEncryptionKey>& GetEncryptionKey() const { return key_; }
  // Null is refused (the key stays).
  void SetEncryptionKey(std::shared_ptr<FolderEncryptionKey> key);
  const PeerID& GetPeerId() const { return peer_; }
  void SetPeerId(const PeerID& peer) { peer_ = peer; }

 protected:
  // For handlers that need another context text than "EncryptHandler"; an
  // empty message becomes the code's text. SE_NO_ERROR is ignored.
  void SetErrorWithContext(VAVO_ERROR code, std::string_view context, std::string_view message);
  bool HasError() const { return error_.code != VAVO_ERROR::SE_NO_ERROR; }

  // The return pipe of the call in progress, for handlers whose library
  // callbacks need it; null outside such a call.
  EncryptHandlerReturnPipe* current_pipe_ = nullptr;

 private:
  DataPipeError error_;
  std::shared_ptr<FolderEncryptionKey> key_;
  PeerID peer_;
  int32_t role_ = kRoleServer;
};

}  // namespace zuza
