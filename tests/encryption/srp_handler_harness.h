#pragma once
// In-memory plumbing for SRP handler tests: a return pipe that records what a
// handler hands out, folders registered in the process-wide share registry
// for a test's lifetime, handshake messages built and read by hand, and a
// connecting/accepting handler pair whose bytes are moved with a chosen
// chunking.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/vavo_encrypt_handler.h"
#include "identity/folder_encryption_key.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "share_registry/share_registry.h"

namespace zuza {

class SrpRecordingPipe final : public EncryptHandlerReturnPipe {
 public:
  void SendToPeer(std::span<const uint8_t> bytes) override { sent.emplace_back(bytes.data(), bytes.size()); }
  void DeliverPlain(std::span<const uint8_t> bytes) override {
    plain.Append(bytes.data(), bytes.size());
    ++deliveries;
  }
  void TakeError() override { ++errors_taken; }
  // With offer_room the handler writes into the records itself, as it does
  // into a connection's buffers.
  std::span<uint8_t> RoomForPeer(size_t count) override {
    if (!offer_room) return {};
    sent.emplace_back(count);
    return {sent.back().data(), count};
  }
  std::span<uint8_t> RoomForPlain(size_t count) override {
    if (!offer_room) return {};
    const size_t at = plain.size();
    plain.resize(at + count);
    ++deliveries;
    return {plain.data() + at, count};
  }

  // Everything sent from piece `from` on, joined.
  ByteVector SentFrom(size_t from) const {
    ByteVector all;
    for (size_t i = from; i < sent.size(); ++i) all.Append(sent[i].data(), sent[i].size());
    return all;
  }

  std::vector<ByteVector> sent;
  ByteVector plain;
  int deliveries = 0;
  int errors_taken = 0;
  bool offer_room = false;
};

// A folder listed in the share registry while the object lives.
class SrpRegisteredFolder final : public ShareRegistryEntry {
 public:
  explicit SrpRegisteredFolder(std::shared_ptr<FolderKey> key) : key_(std::move(key)) {
    ShareRegistry::Get().Add(this);
  }
  ~SrpRegisteredFolder() override { ShareRegistry::Get().Remove(this); }
  SrpRegisteredFolder(const SrpRegisteredFolder&) = delete;
  SrpRegisteredFolder& operator=(const SrpRegisteredFolder&) = delete;
  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

// A secret-based key that names one folder but holds another folder's
// secret: a device whose secret differs from its peer's for the same share.
class SrpSwappedSecretKey final : public FolderKey {
 public:
  SrpSwappedSecretKey(std::shared_ptr<FolderKey> named, std::shared_ptr<VavoSecret> secret)
      : named_(std::move(named)), secret_(std::move(secret)) {}
  bool IsValid() const override { return true; }
  bool IsManaged() const override { return false; }
  const ByteVector& GetKeyId() const override { return named_->GetKeyId(); }
  bool CanWrite() const override { return false; }
  bool VerifyEntrySignature(const SignedEntry&) const override { return false; }
  bool SignEntry(SignableEntry&, bool) override { return false; }
  bool HasEncryptionKey() const override { return false; }
  bool IsEncrypted() const override { return false; }
  std::shared_ptr<VavoSecret> GetSecret() const override { return secret_; }
  bool Save(BencodedDict&, bool) const override { return false; }
  bool IsEncryptedReplica() const override { return false; }
  const HashProvider& GetHashProvider() const override { return *secret_; }
  std::shared_ptr<FolderKey> Clone() const override { return nullptr; }

 private:
  std::shared_ptr<FolderKey> named_;
  std::shared_ptr<VavoSecret> secret_;
};

inline std::shared_ptr<FolderKey> SrpNewFolderKey() {
  std::optional<std::string> text = VavoSecret::GenerateWithPrefixD();
  return text ? UnmanagedFolderKey::Create(*text) : nullptr;
}

// The connecting side's key as the outgoing factory makes it: the kind rule
// applied to the requested kind.
inline std::shared_ptr<FolderEncryptionKey> SrpConnectingKey(std::shared_ptr<FolderKey> key, int32_t requested) {
  auto encryption_key = std::make_shared<FolderEncryptionKey>(std::move(key), 0);
  encryption_key->SetKind(requested);
  return encryption_key;
}

// One handshake message: optional prefix, big-endian length, the body.
inline ByteVector SrpFrame(std::span<const uint8_t> body, bool with_prefix) {
  ByteVector frame;
  if (with_prefix) frame.Append("DRUMO\0", 6);
  const uint32_t length = uint32_t(body.size());
  const uint8_t field[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  frame.Append(field, 4);
  frame.Append(body.data(), body.size());
  return frame;
}

inline ByteVector SrpFrameDict(const BencodedDict& dict, bool with_prefix) {
  ByteVector body = dict.Encode();
  return SrpFrame(std::span<const uint8_t>(body.data(), body.size()), with_prefix);
}

// The dictionary of a sent message (no prefix expected unless said); none
// when it does not read as one.
inline std::optional<BencodedDict> SrpReadFrame(const ByteVector& frame, bool with_prefix) {
  size_t start = with_prefix ? 6 : 0;
  if (frame.size() < start + 4) return std::nullopt;
  const uint8_t* p = frame.data() + start;
  const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
  if (frame.size() != start + 4 + length) return std::nullopt;
  BencEntity value;
  if (!ParseBencoded(p + 4, &value, p + 4 + length) || !value.IsDict()) return std::nullopt;
  return *value.AsDict();
}

inline ByteVector SrpDictBytes(const BencodedDict& dict, const char* key) {
  size_t length = 0;
  const char* bytes = dict.GetStringPtr(key, &length);
  return bytes ? ByteVector(bytes, length) : ByteVector();
}

// A connecting and an accepting handler with their pipes. Pump moves what
// each side has sent to the other, `chunk` bytes per Decrypt call (0: each
// Pump round's bytes in one call), until neither side has anything new.
struct SrpHandlerPair {
  SrpHandlerPair(std::shared_ptr<FolderEncryptionKey> key, bool encrypt_data = true)
      : client(std::move(key), PeerID(), encrypt_data) {}

  void Pump(size_t chunk = 0) {
    for (int round = 0; round < 64; ++round) {
      bool moved = Move(client_pipe, client_taken, server, server_pipe, chunk);
      moved = Move(server_pipe, server_taken, client, client_pipe, chunk) || moved;
      if (!moved) return;
    }
    ADD_FAILURE() << "the handlers kept talking";
  }

  bool Established() const {
    return client.GetState() == VavoEncryptHandler::State::kEstablished &&
           server.GetState() == VavoEncryptHandler::State::kEstablished;
  }

  static bool Move(SrpRecordingPipe& from, size_t& taken, VavoEncryptHandler& to, SrpRecordingPipe& to_pipe,
                   size_t chunk) {
    if (taken == from.sent.size()) return false;
    ByteVector bytes = from.SentFrom(taken);
    taken = from.sent.size();
    size_t step = chunk == 0 ? bytes.size() : chunk;
    for (size_t at = 0; at < bytes.size(); at += step) {
      uint64_t delivered = 0;
      to.Decrypt(std::span<const uint8_t>(bytes.data() + at, std::min(step, bytes.size() - at)), delivered, to_pipe);
    }
    return true;
  }

  VavoEncryptHandler client;
  VavoEncryptHandler server;
  SrpRecordingPipe client_pipe;
  SrpRecordingPipe server_pipe;
  size_t client_taken = 0;
  size_t server_taken = 0;
};

}  // namespace zuza
