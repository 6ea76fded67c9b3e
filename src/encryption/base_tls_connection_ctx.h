#pragma once
// BaseTLSConnectionCtx: one TLS connection run entirely in memory for a
// certificate TLS handler. Bytes from the peer go in through Input, plain
// bytes of the own side through Write; records for the peer and decrypted
// bytes leave through the EncryptHandlerReturnPipe of the call. It never
// touches a socket.
//
// Calling order: construct; SetDirection, the certificates and the verify
// flag (and what a subclass adds); Init; optionally SetHostName; then any
// number of Handshake, Input and Write calls.
//
// Failure: the context records an error kind and message, tells the return
// pipe of the call (EncryptHandlerReturnPipe::TakeError) and never runs a
// handshake step again. The owning handler turns the kind into the
// connection's error code.
//
// Threads: no lock. One thread at a time uses a context (the encryption job
// of its connection); the listener is called on that thread, inside
// Handshake or Input. Everything Init reads must be set before it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encryption/tls_error_kind.h"

namespace zuza {

class EncryptHandlerReturnPipe;
class X509VavoCertificate;

class BaseTLSConnectionCtx {
 public:
  static constexpr int32_t kDirectionOutgoing = 0;  // TLS client
  static constexpr int32_t kDirectionIncoming = 1;  // TLS server

  // Told once when the handshake has completed (and the peer's certificate,
  // when asked for, was fetched); may write through the context at once.
  class Listener {
   public:
    virtual void OnEstablished(EncryptHandlerReturnPipe& pipe) = 0;

   protected:
    ~Listener() = default;
  };

  explicit BaseTLSConnectionCtx(Listener* listener) : listener_(listener) {}
  virtual ~BaseTLSConnectionCtx();
  BaseTLSConnectionCtx(const BaseTLSConnectionCtx&) = delete;
  BaseTLSConnectionCtx& operator=(const BaseTLSConnectionCtx&) = delete;

  // Initialised and the handshake completed.
  virtual bool IsEstablished() const = 0;
  virtual void SetDirection(int32_t direction) { direction_ = direction; }
  // Sets the connection up; true when it is (also when it already was).
  virtual bool Init() = 0;
  // Encrypts the bytes and sends the records.
  virtual void Write(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) = 0;
  // Takes bytes from the peer; `delivered` is set to the count of plain bytes
  // handed to DeliverPlain, and the result says whether it is not 0.
  virtual bool Input(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) = 0;
  // True at once when established, else one handshake step; whether the
  // connection is established now.
  virtual bool Handshake(EncryptHandlerReturnPipe& pipe) = 0;
  // Sends the close notification; the number of bytes sent.
  virtual uint64_t Shutdown(EncryptHandlerReturnPipe& pipe) = 0;
  // The peer's certificate once fetched; null before.
  virtual std::shared_ptr<X509VavoCertificate> GetPeerCertificate() const = 0;
  virtual void SetHostName(std::string_view name) { host_name_ = name; }

  int32_t GetDirection() const { return direction_; }
  Listener* GetListener() const { return listener_; }
  void SetListener(Listener* listener) { listener_ = listener; }
  TlsErrorKind GetErrorKind() const { return error_kind_; }
  const std::string& GetErrorMessage() const { return error_message_; }

  // When set, the only trusted root of the peer's chain.
  void SetCACertificate(std::shared_ptr<X509VavoCertificate> certificate) { ca_ = std::move(certificate); }
  // The certificate presented to the peer; it must hold its private key.
  void SetOwnCertificate(std::shared_ptr<X509VavoCertificate> certificate) { own_ = std::move(certificate); }
  // Sent after the own certificate, in this order.
  void SetChainCertificates(std::vector<std::shared_ptr<X509VavoCertificate>> chain) { chain_ = std::move(chain); }
  // Whether the peer must present a certificate that passes verification.
  void SetVerifyPeer(bool on) { verify_peer_ = on; }

 protected:
  int32_t direction_ = kDirectionOutgoing;
  Listener* listener_;  // not owned; may be null
  TlsErrorKind error_kind_ = TlsErrorKind::kNone;
  std::string error_message_;
  std::string host_name_;
  std::shared_ptr<X509VavoCertificate> ca_;
  std::shared_ptr<X509VavoCertificate> own_;
  std::vector<std::shared_ptr<X509VavoCertificate>> chain_;
  bool verify_peer_ = false;
};

}  // namespace zuza
