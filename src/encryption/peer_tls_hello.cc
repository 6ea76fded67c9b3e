#include "encryption/peer_tls_hello.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_copy.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

namespace {

constexpr char kDictionaryStart[] = "d5:share";
constexpr size_t kDictionaryStartSize = sizeof kDictionaryStart - 1;

}  // namespace

PeerTlsHelloCheck IsPeerTlsHello(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPeerTlsHelloDecisionBytes) return PeerTlsHelloCheck::kUndecided;
  return std::memcmp(bytes.data() + 4, kDictionaryStart, kDictionaryStartSize) == 0 ? PeerTlsHelloCheck::kHello
                                                                                      : PeerTlsHelloCheck::kNotHello;
}

ByteVector MakePeerTlsHello(std::span<const uint8_t> share_id) {
  BencodedDict dict;
  dict.SetString("share", share_id.data(), static_cast<ptrdiff_t>(share_id.size()));
  std::string encoded;
  BencodeWrite(encoded, dict);
  const auto length = static_cast<uint32_t>(encoded.size());
  ByteVector hello;
  hello.reserve(4 + encoded.size());
  for (int shift = 24; shift >= 0; shift -= 8) hello.push_back(static_cast<uint8_t>(length >> shift));
  hello.Append(encoded.data(), encoded.size());
  return hello;
}

PeerTlsHelloReader::State PeerTlsHelloReader::Feed(std::span<const uint8_t> bytes, size_t& consumed) {
  consumed = 0;
  while (state_ == State::kIncomplete && consumed < bytes.size()) {
    const size_t wanted =
        bytes_.size() < kPrefixSize ? kPrefixSize : 4 + size_t{ReadBigEndian32(bytes_.data())};
    const size_t taken = std::min(wanted - bytes_.size(), bytes.size() - consumed);
    bytes_.Append(bytes.data() + consumed, taken);
    consumed += taken;
    state_ = Check();
  }
  return state_;
}

PeerTlsHelloReader::State PeerTlsHelloReader::Check() {
  // A wrong byte is known as soon as it comes.
  if (bytes_.size() > 4) {
    const size_t start_bytes = std::min(bytes_.size(), kPrefixSize) - 4;
    if (std::memcmp(bytes_.data() + 4, kDictionaryStart, start_bytes) != 0) return State::kBad;
  }
  if (bytes_.size() < kPrefixSize) return State::kIncomplete;
  const uint32_t length = ReadBigEndian32(bytes_.data());
  // "d5:share" alone is no dictionary yet; the length bounds what a peer can
  // make this side keep before it knows the folder.
  if (length <= kDictionaryStartSize || length > kPeerTlsHelloMaxLength) return State::kBad;
  if (bytes_.size() < 4 + size_t{length}) return State::kIncomplete;

  BencEntity value;
  const uint8_t* begin = bytes_.data() + 4;
  const uint8_t* end = ParseBencoded(begin, &value, begin + length);
  if (!end || !value.IsDict()) return State::kBad;
  dictionary_end_ = static_cast<size_t>(end - bytes_.data());
  share_id_ = value.AsDict()->GetBytes("share");
  return State::kComplete;
}

std::span<const uint8_t> PeerTlsHelloReader::trailing() const {
  if (state_ != State::kComplete) return {};
  return std::span<const uint8_t>(bytes_).subspan(dictionary_end_);
}

}  // namespace zuza
