#pragma once
// VavoEncryptHandler: the "SRP" handler of secret-based folders. Both devices
// prove that they hold the folder's key bytes with an SRP-6a exchange (user
// name = share id, password = the key bytes of the agreed kind) and derive
// the connection keys from its shared key K; afterwards each direction is an
// AES-128 counter-mode keystream XORed onto the byte stream, without framing
// or authentication of its own (the layers above frame their messages).
//
// Handshake messages, both directions: a 32-bit big-endian length L <= 1024,
// then one bencoded dictionary of L bytes. The connecting side's first message
// carries the 6-byte prefix "DRUMO" 00 that the incoming factory recognises.
//   1 connecting: "nonce" (16), "share" (share id)[, "type" 4]
//   2 accepting:  "pub" B, "salt" (16)[, "type" 4]
//   3 connecting: "pub" A, "resp" M1
//   4 accepting:  "nonce" (16), "resp" M2
// Keys from K: connecting-to-accepting key K[0..15], counter K[16..19];
// accepting-to-connecting key K[20..35], counter K[36..39] (counters
// big-endian). A direction's nonce is its sender's own. Counter block n is
// the nonce with its first 8 bytes XORed with the little-endian 64-bit
// counter, which grows by 16 a block.
//
// The accepting side always encrypts its data: the first bytes after the
// handshake never switch it to plain, so bytes an on-path attacker slips in
// cannot turn a connection plain. The connecting side sends plain data only
// when its owner asks for it at construction.
//
// Threads: one job at a time calls into a handler (the encryption pipe's
// rule), perhaps from different threads one after another. The SRP sessions
// of different handlers share nothing, so handlers need no lock between them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"
#include "encryption/encrypt_handler.h"

namespace zuza {

class Aes;
class BencodedDict;
class SrpSession;

class VavoEncryptHandler final : public EncryptHandler {
 public:
  enum class State : uint32_t {
    kBegin = 0,              // STATE_BEGIN
    kWaitingServerPub = 1,   // STATE_WAITING_SERVER_PUB (connecting)
    kWaitingClientPub = 2,   // STATE_WAITING_CLIENT_PUB (accepting)
    kWaitingServerResp = 3,  // STATE_WAITING_SERVER_RESP (connecting)
    kEstablished = 4,
  };

  static constexpr size_t kMaxMessageLength = 1024;
  static constexpr size_t kKeystreamLength = 65536;
  static constexpr size_t kNonceLength = 16;

  // The accepting side: the key arrives with the first message.
  VavoEncryptHandler();
  // The connecting side, for the folder key, towards the device; plain data
  // after the handshake when encrypt_data is false.
  VavoEncryptHandler(std::shared_ptr<FolderEncryptionKey> key, const PeerID& peer, bool encrypt_data);
  ~VavoEncryptHandler() override;

  const char* GetProtocolName() const override { return "SRP"; }
  // Connecting side: the first call sends message 1 and holds the bytes;
  // bytes written before the handshake is done go out, in order, right after
  // it. A failed handler drops what it is given.
  void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override;
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override;
  // Always true: this handler holds written bytes itself until its handshake
  // is done, so the owner may hand them over at once.
  bool Handshake(EncryptHandlerReturnPipe& pipe) override;
  // SE_ENC_SRP_ERROR until the exchange is established: a device that does
  // not hold the share, or holds another secret for it, closes mid-way.
  VAVO_ERROR GetCloseInHandshakeError() const override;

  State GetState() const { return state_; }
  bool IsConnectingSide() const { return connecting_; }
  // Whether data after the handshake is encrypted (always on the accepting
  // side).
  bool EncryptsData() const { return encrypt_data_; }

  // Makes the SRP exchange use this secret (a or b) instead of random bytes,
  // so a test can hold the exchange against an independent computation. Only
  // before the handshake starts.
  void UseSrpSecretForTesting(std::span<const uint8_t> secret);

 private:
  enum class ReadResult { kFailed, kNeedMore, kComplete };

  VavoEncryptHandler(bool connecting, std::shared_ptr<FolderEncryptionKey> key, const PeerID& peer,
                     bool encrypt_data);

  // Sends one handshake message, with the "DRUMO" 00 prefix when asked.
  void SendMessage(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe, bool with_prefix);
  // Takes bytes from the front of input until one message is complete (the
  // rest stays in input) into dict.
  ReadResult ReadMessage(std::span<const uint8_t>& input, bool with_prefix, BencodedDict& dict);
  // Feeds received bytes through the handshake; answers the bytes left over
  // once established (all of them when already established), empty while a
  // message is incomplete or after a failure.
  std::span<const uint8_t> RunStateMachine(std::span<const uint8_t> received, EncryptHandlerReturnPipe& pipe);
  bool OnClientHello(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe);
  bool OnServerPub(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe);
  bool OnClientPub(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe);
  bool OnServerResp(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe);
  // Installs the keys and counters of both directions from K.
  void InstallKeys(const ByteVector& key);
  // Sends the bytes held during the handshake, through Encrypt.
  void FlushHeld(EncryptHandlerReturnPipe& pipe);
  // XORs receive keystream onto the data and delivers it in one call.
  void DecryptBuffered(std::span<const uint8_t> data, EncryptHandlerReturnPipe& pipe);
  void Fail(VAVO_ERROR code, EncryptHandlerReturnPipe& pipe);
  // Logs "<reason> (<state>)" and fails with the code; false, the answer of
  // a handshake step that refuses the message.
  bool Refuse(VAVO_ERROR code, const char* reason, EncryptHandlerReturnPipe& pipe);
  // The session's own public value, from the chosen secret where one is set;
  // false after refusing when there is no session or no value.
  bool GenerateOwnPub(EncryptHandlerReturnPipe& pipe);
  // Logs "SRPEH[<log id>]: " followed by the text, at the handler's category.
  void LogWithPrefix(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  const char* StateName() const;

  // One direction's cipher and its keystream, consumed byte by byte across
  // calls and made kKeystreamLength bytes at a time.
  struct Direction;

  const bool connecting_;
  const bool encrypt_data_;
  State state_ = State::kBegin;
  // Plain bytes written before the handshake is done; sent right after it.
  ByteVector held_;
  // Decrypted bytes of the current Decrypt; grows by doubling from 2048.
  ByteVector output_;
  // Enciphered bytes of the piece being sent; at most one keystream long.
  ByteVector send_buffer_;
  // The current handshake message: length field and body (the prefix is
  // skipped, not kept).
  std::array<uint8_t, 4 + kMaxMessageLength> message_{};
  size_t message_length_ = 0;
  size_t prefix_skipped_ = 0;
  std::array<uint8_t, kNonceLength> own_nonce_{};
  bool nonce_drawn_ = false;
  std::unique_ptr<Direction> send_;
  std::unique_ptr<Direction> receive_;
  std::unique_ptr<SrpSession> srp_;
  ByteVector chosen_secret_;
  ByteVector salt_;
};

}  // namespace zuza
