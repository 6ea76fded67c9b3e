#include "encryption/vavo_encrypt_handler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_copy.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "crypto/srp_session.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "identity/folder_encryption_key.h"
#include "platform/random_bytes.h"
#include "share_registry/share_registry.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 0x1000;
constexpr uint8_t kPrefix[6] = {'D', 'R', 'U', 'M', 'O', 0};
constexpr size_t kLengthFieldSize = 4;
constexpr size_t kInitialBufferCapacity = 2048;
constexpr size_t kSaltLength = 16;
constexpr int32_t kSharedKeyKind = FolderEncryptionKey::kSharedKeyKind;

std::span<const uint8_t> AsSpan(const ByteVector& bytes) {
  return std::span<const uint8_t>(bytes.data(), bytes.size());
}

// The bytes of a string value; empty when absent or not a string.
std::span<const uint8_t> StringBytes(const BencodedDict& dict, const char* key) {
  size_t length = 0;
  const char* bytes = dict.GetStringPtr(key, &length);
  if (!bytes) return {};
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), length);
}

bool HasString(const BencodedDict& dict, const char* key) {
  return dict.GetStringPtr(key) != nullptr;
}

void SetBytes(BencodedDict& dict, const char* key, std::span<const uint8_t> bytes) {
  dict.SetString(key, bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

}  // namespace

struct VavoEncryptHandler::Direction {
  Aes cipher;
  std::array<uint8_t, kNonceLength> nonce{};
  uint64_t counter = 0;
  // Starts used up: the first byte makes the first keystream.
  size_t position = kKeystreamLength;
  std::unique_ptr<uint8_t[]> keystream = std::make_unique<uint8_t[]>(kKeystreamLength);

  bool SetKey(std::span<const uint8_t> key_bytes, std::span<const uint8_t> counter_bytes) {
    counter = ReadBigEndian32(counter_bytes.data());
    position = kKeystreamLength;
    return cipher.SetKey(key_bytes.data());
  }

  // The next kKeystreamLength bytes: counter blocks laid out, then enciphered
  // in one call.
  void Refill() {
    uint8_t* block = keystream.get();
    LayCounterBlocks(nonce.data(), counter, kKeystreamLength / 16, block);
    counter += kKeystreamLength;
    LOG_ASSERT(cipher.Encrypt(block, kKeystreamLength, block));
    position = 0;
  }

  // out = in XOR the next in.size() keystream bytes; out may be in.
  void Apply(const uint8_t* in, size_t length, uint8_t* out) {
    while (length > 0) {
      if (position == kKeystreamLength) Refill();
      const size_t run = std::min(length, kKeystreamLength - position);
      XorKeyStream(in, keystream.get() + position, run, out);
      position += run;
      in += run;
      out += run;
      length -= run;
    }
  }
};

VavoEncryptHandler::VavoEncryptHandler() : VavoEncryptHandler(false, nullptr, PeerID(), true) {}

VavoEncryptHandler::VavoEncryptHandler(std::shared_ptr<FolderEncryptionKey> key, const PeerID& peer,
                                       bool encrypt_data)
    : VavoEncryptHandler(true, std::move(key), peer, encrypt_data) {}

VavoEncryptHandler::VavoEncryptHandler(bool connecting, std::shared_ptr<FolderEncryptionKey> key,
                                       const PeerID& peer, bool encrypt_data)
    : connecting_(connecting),
      // Only the connecting side's owner may choose plain data; the accepting
      // side never takes that choice from bytes on the wire.
      encrypt_data_(!connecting || encrypt_data),
      send_(std::make_unique<Direction>()),
      receive_(std::make_unique<Direction>()) {
  if (connecting) {
    if (LOG_ASSERT(key != nullptr)) SetEncryptionKey(std::move(key));
    SetPeerId(peer);
  }
  nonce_drawn_ = FillCryptoRandomBytes(own_nonce_.data(), own_nonce_.size());
  send_->nonce = own_nonce_;
  output_.resize(kInitialBufferCapacity);
}

VavoEncryptHandler::~VavoEncryptHandler() = default;

void VavoEncryptHandler::UseSrpSecretForTesting(std::span<const uint8_t> secret) {
  if (!LOG_ASSERT(state_ == State::kBegin && !srp_)) return;
  chosen_secret_ = ByteVector(secret.data(), secret.size());
}

bool VavoEncryptHandler::Handshake(EncryptHandlerReturnPipe&) {
  return true;
}

VAVO_ERROR VavoEncryptHandler::GetCloseInHandshakeError() const {
  return state_ == State::kEstablished ? VAVO_ERROR::SE_NO_ERROR : VAVO_ERROR::SE_ENC_SRP_ERROR;
}

const char* VavoEncryptHandler::StateName() const {
  switch (state_) {
    case State::kBegin:
      return "STATE_BEGIN";
    case State::kWaitingServerPub:
      return "STATE_WAITING_SERVER_PUB";
    case State::kWaitingClientPub:
      return "STATE_WAITING_CLIENT_PUB";
    case State::kWaitingServerResp:
      return "STATE_WAITING_SERVER_RESP";
    case State::kEstablished:
      return "STATE_ESTABLISHED";
  }
  return "STATE_UNKNOWN";
}

void VavoEncryptHandler::LogWithPrefix(const char* format, ...) const {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LogMasked(kLogCategory, "SRPEH[%s]: %s", GetEncryptionKey()->GetLogId().c_str(), text);
}

void VavoEncryptHandler::Fail(VAVO_ERROR code, EncryptHandlerReturnPipe& pipe) {
  SetErrorWithContext(code, "VavoEncryptHandler", {});
  pipe.TakeError();
}

bool VavoEncryptHandler::Refuse(VAVO_ERROR code, const char* reason, EncryptHandlerReturnPipe& pipe) {
  LogWithPrefix("%s (%s)", reason, StateName());
  Fail(code, pipe);
  return false;
}

bool VavoEncryptHandler::GenerateOwnPub(EncryptHandlerReturnPipe& pipe) {
  if (!srp_) return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "SRP error", pipe);
  if (!(chosen_secret_.empty() ? srp_->GeneratePub() : srp_->GeneratePubFromSecret(AsSpan(chosen_secret_))))
    return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "SRP pub failed", pipe);
  return true;
}

void VavoEncryptHandler::SendMessage(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe, bool with_prefix) {
  ByteVector body = dict.Encode();
  if (!LOG_ASSERT(body.size() <= kMaxMessageLength)) {
    LogWithPrefix("too large message");
    return;
  }
  ByteVector message;
  message.reserve(sizeof kPrefix + kLengthFieldSize + body.size());
  if (with_prefix) message.Append(kPrefix, sizeof kPrefix);
  uint8_t length[kLengthFieldSize];
  WriteBigEndian32(length, static_cast<uint32_t>(body.size()));
  message.Append(length, sizeof length);
  message.Append(body.data(), body.size());
  pipe.SendToPeer(AsSpan(message));
}

VavoEncryptHandler::ReadResult VavoEncryptHandler::ReadMessage(std::span<const uint8_t>& input, bool with_prefix,
                                                               BencodedDict& dict) {
  // The factory has already recognised the prefix: it is skipped, not
  // compared again.
  if (with_prefix && prefix_skipped_ < sizeof kPrefix) {
    size_t take = std::min(sizeof kPrefix - prefix_skipped_, input.size());
    prefix_skipped_ += take;
    input = input.subspan(take);
    if (prefix_skipped_ < sizeof kPrefix) return ReadResult::kNeedMore;
  }
  // Fills the message up to `wanted` bytes; true once it holds them.
  auto take_into_message = [&](size_t wanted) {
    if (message_length_ >= wanted) return true;
    size_t take = std::min(wanted - message_length_, input.size());
    std::memcpy(message_.data() + message_length_, input.data(), take);
    message_length_ += take;
    input = input.subspan(take);
    return message_length_ == wanted;
  };
  if (!take_into_message(kLengthFieldSize)) return ReadResult::kNeedMore;
  const uint32_t length = ReadBigEndian32(message_.data());
  if (length > kMaxMessageLength) {
    LogWithPrefix("bad msg len %d", static_cast<int>(length));
    return ReadResult::kFailed;
  }
  if (!take_into_message(kLengthFieldSize + length)) return ReadResult::kNeedMore;

  BencEntity value;
  const uint8_t* body = message_.data() + kLengthFieldSize;
  // Bytes after the value inside the message are ignored.
  if (!ParseBencoded(body, &value, body + length) || !value.IsDict()) {
    LogWithPrefix("bad dict");
    return ReadResult::kFailed;
  }
  dict = std::move(*value.AsDict());
  message_length_ = 0;
  prefix_skipped_ = 0;
  return ReadResult::kComplete;
}

void VavoEncryptHandler::Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) {
  if (HasError()) return;
  if (state_ != State::kEstablished) {
    held_.Append(plain.data(), plain.size());
    if (connecting_ && state_ == State::kBegin) {
      if (!nonce_drawn_) {
        Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "SRP error", pipe);
        return;
      }
      BencodedDict hello;
      SetBytes(hello, "nonce", own_nonce_);
      SetBytes(hello, "share", AsSpan(GetEncryptionKey()->GetKeyBytes()));
      if (GetKeyKind() == kSharedKeyKind) hello.SetInt("type", kSharedKeyKind);
      SendMessage(hello, pipe, true);
      state_ = State::kWaitingServerPub;
    }
    return;
  }
  if (!encrypt_data_) {
    if (!plain.empty()) pipe.SendToPeer(plain);
    return;
  }
  // Pieces of at most one keystream's length, each enciphered straight into
  // the pipe's room or, with none, handed on in one call.
  while (!plain.empty()) {
    size_t length = std::min(plain.size(), kKeystreamLength);
    const std::span<uint8_t> room = pipe.RoomForPeer(length);
    if (room.size() == length) {
      send_->Apply(plain.data(), length, room.data());
    } else {
      if (send_buffer_.size() < length) send_buffer_.resize(std::max(length, kInitialBufferCapacity));
      send_->Apply(plain.data(), length, send_buffer_.data());
      pipe.SendToPeer(std::span<const uint8_t>(send_buffer_.data(), length));
    }
    plain = plain.subspan(length);
  }
}

bool VavoEncryptHandler::Decrypt(std::span<const uint8_t> received, uint64_t& delivered,
                                 EncryptHandlerReturnPipe& pipe) {
  delivered = 0;
  if (HasError()) return false;
  std::span<const uint8_t> data = RunStateMachine(received, pipe);
  if (data.empty()) return false;
  if (!encrypt_data_) {
    pipe.DeliverPlain(data);
  } else {
    DecryptBuffered(data, pipe);
  }
  delivered = data.size();
  return true;
}

void VavoEncryptHandler::DecryptBuffered(std::span<const uint8_t> data, EncryptHandlerReturnPipe& pipe) {
  const std::span<uint8_t> room = pipe.RoomForPlain(data.size());
  if (room.size() == data.size()) {
    receive_->Apply(data.data(), data.size(), room.data());
    return;
  }
  if (output_.size() < data.size()) {
    size_t capacity = std::max(output_.size(), kInitialBufferCapacity);
    while (capacity < data.size()) capacity *= 2;
    output_.resize(capacity);
  }
  receive_->Apply(data.data(), data.size(), output_.data());
  pipe.DeliverPlain(std::span<const uint8_t>(output_.data(), data.size()));
}

std::span<const uint8_t> VavoEncryptHandler::RunStateMachine(std::span<const uint8_t> received,
                                                             EncryptHandlerReturnPipe& pipe) {
  // Messages are taken one after another from the input; only what follows
  // the last one is data. A conforming peer sends nothing after messages 1
  // to 3 before it has the answer, and bytes there must never be deciphered
  // with keys that do not exist yet.
  while (state_ != State::kEstablished) {
    if (received.empty() || HasError()) return {};
    const bool accepting_start = state_ == State::kBegin;
    if (accepting_start && connecting_) {
      // The accepting side never speaks first.
      Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad message", pipe);
      return {};
    }
    BencodedDict dict;
    ReadResult result = ReadMessage(received, accepting_start, dict);
    if (result == ReadResult::kNeedMore) return {};
    bool ok = false;
    if (result == ReadResult::kFailed) {
      Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, state_ == State::kWaitingClientPub ? "bad dict" : "bad message", pipe);
    } else {
      switch (state_) {
        case State::kBegin:
          ok = OnClientHello(dict, pipe);
          break;
        case State::kWaitingServerPub:
          ok = OnServerPub(dict, pipe);
          break;
        case State::kWaitingClientPub:
          ok = OnClientPub(dict, pipe);
          break;
        case State::kWaitingServerResp:
          ok = OnServerResp(dict, pipe);
          break;
        case State::kEstablished:
          break;
      }
    }
    if (!ok) return {};
  }
  return received;
}

bool VavoEncryptHandler::OnClientHello(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe) {
  std::span<const uint8_t> share = StringBytes(dict, "share");
  if (!HasString(dict, "share")) return Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad message", pipe);
  std::shared_ptr<FolderEncryptionKey> key = FolderEncryptionKey::Create(
      ByteVector(share.data(), share.size()), dict.GetInt("type", 0),
      [](const ByteVector& share_id) { return FindFolderKeyByShareId(AsSpan(share_id)); });
  if (!key) return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "bad shareID", pipe);
  SetEncryptionKey(std::move(key));

  std::span<const uint8_t> nonce = StringBytes(dict, "nonce");
  if (nonce.size() != kNonceLength) return Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad nonce", pipe);
  std::copy(nonce.begin(), nonce.end(), receive_->nonce.begin());

  // A folder key without secret bytes (certificate-managed) would let anyone
  // who knows the share id prove an empty password.
  const ByteVector password = GetEncryptionKey()->GetSecretBytes();
  salt_ = ByteVector(kSaltLength);
  FATAL_ASSERT(!srp_);
  if (!password.empty() && nonce_drawn_ && FillCryptoRandomBytes(salt_.data(), salt_.size()))
    srp_ = SrpSession::Create(SrpSession::Side::kServer, AsSpan(GetEncryptionKey()->GetKeyBytes()),
                              AsSpan(password), AsSpan(salt_));
  if (!GenerateOwnPub(pipe)) return false;

  BencodedDict answer;
  SetBytes(answer, "pub", AsSpan(srp_->GetPub()));
  SetBytes(answer, "salt", AsSpan(salt_));
  if (GetKeyKind() == kSharedKeyKind) answer.SetInt("type", kSharedKeyKind);
  SendMessage(answer, pipe, false);
  state_ = State::kWaitingClientPub;
  return true;
}

bool VavoEncryptHandler::OnServerPub(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe) {
  GetEncryptionKey()->SetKind(dict.GetInt("type", 0));
  if (!HasString(dict, "salt") || !HasString(dict, "pub"))
    return Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad message", pipe);
  const ByteVector password = GetEncryptionKey()->GetSecretBytes();
  FATAL_ASSERT(!srp_);
  if (!password.empty())
    srp_ = SrpSession::Create(SrpSession::Side::kClient, AsSpan(GetEncryptionKey()->GetKeyBytes()),
                              AsSpan(password), StringBytes(dict, "salt"));
  if (!GenerateOwnPub(pipe)) return false;
  if (!srp_->ComputeKey(StringBytes(dict, "pub")))
    return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "SRP compute key failed", pipe);
  InstallKeys(srp_->GetKey());

  BencodedDict answer;
  SetBytes(answer, "pub", AsSpan(srp_->GetPub()));
  SetBytes(answer, "resp", AsSpan(srp_->GetClientProof()));
  SendMessage(answer, pipe, false);
  state_ = State::kWaitingServerResp;
  return true;
}

bool VavoEncryptHandler::OnClientPub(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe) {
  if (!HasString(dict, "pub") || !HasString(dict, "resp"))
    return Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad dict", pipe);
  if (!srp_->ComputeKey(StringBytes(dict, "pub")))
    return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "SRP compute key failed", pipe);
  if (!srp_->VerifyClientProof(StringBytes(dict, "resp")))
    return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "failed to verify client hash", pipe);
  InstallKeys(srp_->GetKey());

  BencodedDict answer;
  SetBytes(answer, "nonce", own_nonce_);
  SetBytes(answer, "resp", AsSpan(srp_->GetServerProof()));
  SendMessage(answer, pipe, false);
  state_ = State::kEstablished;
  FlushHeld(pipe);
  return true;
}

bool VavoEncryptHandler::OnServerResp(const BencodedDict& dict, EncryptHandlerReturnPipe& pipe) {
  std::span<const uint8_t> nonce = StringBytes(dict, "nonce");
  if (!HasString(dict, "resp") || nonce.size() != kNonceLength)
    return Refuse(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad message", pipe);
  if (!srp_->VerifyServerProof(StringBytes(dict, "resp")))
    return Refuse(VAVO_ERROR::SE_ENC_SRP_ERROR, "failed to verify server hash", pipe);
  std::copy(nonce.begin(), nonce.end(), receive_->nonce.begin());
  state_ = State::kEstablished;
  FlushHeld(pipe);
  return true;
}

void VavoEncryptHandler::InstallKeys(const ByteVector& key) {
  std::span<const uint8_t> k = AsSpan(key);
  Direction& outgoing = connecting_ ? *send_ : *receive_;
  Direction& incoming = connecting_ ? *receive_ : *send_;
  LOG_ASSERT(outgoing.SetKey(k.subspan(0, 16), k.subspan(16, 4)));
  LOG_ASSERT(incoming.SetKey(k.subspan(20, 16), k.subspan(36, 4)));
}

void VavoEncryptHandler::FlushHeld(EncryptHandlerReturnPipe& pipe) {
  if (held_.empty()) return;
  ByteVector held = std::move(held_);
  held_.clear();
  Encrypt(AsSpan(held), pipe);
}

}  // namespace zuza
