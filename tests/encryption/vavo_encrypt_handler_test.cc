#include "encryption/vavo_encrypt_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/srp_group.h"
#include "crypto/srp_session.h"
#include "identity/managed_key_double.h"
#include "encryption/srp_handler_harness.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/srp_reference.h"

namespace zuza {

namespace {

using SrpState = VavoEncryptHandler::State;

ByteVector SrpPattern(size_t size, uint32_t seed) {
  ByteVector bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = uint8_t(x >> 16);
  }
  return bytes;
}

std::span<const uint8_t> SrpSpan(const ByteVector& bytes) {
  return std::span<const uint8_t>(bytes.data(), bytes.size());
}

// Message 1 as a connecting device would send it.
BencodedDict SrpHello(const ByteVector& share, const ByteVector& nonce) {
  BencodedDict dict;
  dict.SetString("nonce", nonce.data(), ptrdiff_t(nonce.size()));
  dict.SetString("share", share.data(), ptrdiff_t(share.size()));
  return dict;
}

// Feeds the bytes to the handler in one Decrypt call.
bool SrpFeed(VavoEncryptHandler& handler, const ByteVector& bytes, SrpRecordingPipe& pipe) {
  uint64_t delivered = 0;
  return handler.Decrypt(SrpSpan(bytes), delivered, pipe);
}

void SrpExpectFailed(const VavoEncryptHandler& handler, const SrpRecordingPipe& pipe, VAVO_ERROR code) {
  DataPipeError error = handler.GetError();
  EXPECT_EQ(error.code, code);
  EXPECT_EQ(error.context, "VavoEncryptHandler");
  EXPECT_EQ(error.message, GetVavoErrorText(code));
  EXPECT_EQ(pipe.errors_taken, 1);
}

// The handshake completes whatever the chunking, the key kinds agree, and
// the bytes written by the connecting side while it ran arrive first, in
// order; then data flows both ways.
TEST(VavoEncryptHandler, HandshakeAndDataWithAnyChunking) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}, size_t{10}, size_t{97}}) {
    SCOPED_TRACE(chunk);
    SrpHandlerPair pair(SrpConnectingKey(folder, 0));
    EXPECT_STREQ(pair.client.GetProtocolName(), "SRP");
    EXPECT_TRUE(pair.client.Handshake(pair.client_pipe)) << "true before any message";
    EXPECT_TRUE(pair.server.Handshake(pair.server_pipe));
    EXPECT_TRUE(pair.client_pipe.sent.empty());

    const ByteVector first = SrpPattern(700, 1);
    const ByteVector second = SrpPattern(5000, 2);
    pair.client.Encrypt(SrpSpan(first), pair.client_pipe);
    ASSERT_EQ(pair.client_pipe.sent.size(), 1u) << "message 1 only; the data is held";
    EXPECT_EQ(pair.client.GetState(), SrpState::kWaitingServerPub);
    pair.client.Encrypt(SrpSpan(second), pair.client_pipe);
    EXPECT_EQ(pair.client_pipe.sent.size(), 1u);

    pair.Pump(chunk);
    ASSERT_TRUE(pair.Established());
    EXPECT_EQ(pair.client.GetError().code, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(pair.server.GetError().code, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(pair.client.GetKeyKind(), 1);
    EXPECT_EQ(pair.server.GetKeyKind(), 1);
    ByteVector expected = first;
    expected.Append(second.data(), second.size());
    EXPECT_EQ(pair.server_pipe.plain, expected);

    const ByteVector reply = SrpPattern(3000, 3);
    pair.server.Encrypt(SrpSpan(reply), pair.server_pipe);
    const ByteVector more = SrpPattern(100, 4);
    pair.client.Encrypt(SrpSpan(more), pair.client_pipe);
    pair.Pump(chunk);
    EXPECT_EQ(pair.client_pipe.plain, reply);
    expected.Append(more.data(), more.size());
    EXPECT_EQ(pair.server_pipe.plain, expected);
    // Nothing on the wire is the plain text.
    ByteVector wire = pair.server_pipe.SentFrom(1);
    EXPECT_EQ(std::search(wire.begin(), wire.end(), reply.begin(), reply.begin() + 16), wire.end());
  }
}

// The wire values, the proofs and the first keystream block of each
// direction equal the independent reckoning from the same secrets.
TEST(VavoEncryptHandler, ExchangeAndKeystreamMatchTheReference) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  SrpHandlerPair pair(SrpConnectingKey(folder, 0));
  const ByteVector a = SrpPattern(kSrpSecretLength, 11);
  const ByteVector b = SrpPattern(kSrpSecretLength, 12);
  pair.client.UseSrpSecretForTesting(SrpSpan(a));
  pair.server.UseSrpSecretForTesting(SrpSpan(b));

  const ByteVector zeros(64, 0);
  pair.client.Encrypt(SrpSpan(zeros), pair.client_pipe);
  pair.Pump();
  ASSERT_TRUE(pair.Established());
  ASSERT_GE(pair.client_pipe.sent.size(), 3u);
  ASSERT_GE(pair.server_pipe.sent.size(), 2u);
  auto m1 = SrpReadFrame(pair.client_pipe.sent[0], true);
  auto m2 = SrpReadFrame(pair.server_pipe.sent[0], false);
  auto m3 = SrpReadFrame(pair.client_pipe.sent[1], false);
  auto m4 = SrpReadFrame(pair.server_pipe.sent[1], false);
  ASSERT_TRUE(m1 && m2 && m3 && m4);

  SrpReferenceInput in;
  in.user = folder->GetKeyId();
  in.password = FolderEncryptionKey(folder, 1).GetSecretBytes();
  in.salt = SrpDictBytes(*m2, "salt");
  in.client_secret = a;
  in.server_secret = b;
  in.client_nonce = SrpDictBytes(*m1, "nonce");
  in.server_nonce = SrpDictBytes(*m4, "nonce");
  EXPECT_EQ(SrpDictBytes(*m1, "share"), in.user);
  EXPECT_EQ(in.salt.size(), 16u);
  EXPECT_EQ(in.client_nonce.size(), 16u);
  EXPECT_EQ(in.server_nonce.size(), 16u);
  std::string error;
  auto expected = RunSrpReference(in, &error);
  ASSERT_FALSE(expected.empty()) << error;

  EXPECT_EQ(SrpDictBytes(*m2, "pub"), expected["B"]);
  EXPECT_EQ(SrpDictBytes(*m3, "pub"), expected["A"]);
  EXPECT_EQ(SrpDictBytes(*m3, "resp"), expected["M1"]);
  EXPECT_EQ(SrpDictBytes(*m4, "resp"), expected["M2"]);

  // Zeros enciphered are the keystream: AES under the direction's key of the
  // counter blocks, the first being the reference's, the next 16 further on.
  const ByteVector& key = expected["K"];
  ASSERT_EQ(key.size(), kSrpKeyLength);
  auto check_direction = [&](const ByteVector& wire, const ByteVector& reference_block, const ByteVector& nonce,
                             size_t key_offset) {
    ASSERT_EQ(wire.size(), 64u);
    Aes aes;
    ASSERT_TRUE(aes.SetKey(key.data() + key_offset));
    const uint8_t* c = key.data() + key_offset + 16;
    const uint64_t counter = uint64_t(c[0]) << 24 | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 8 | c[3];
    for (uint64_t block = 0; block < 4; ++block) {
      ByteVector counter_block = nonce;
      for (int i = 0; i < 8; ++i) counter_block[size_t(i)] ^= uint8_t((counter + 16 * block) >> (8 * i));
      if (block == 0) {
        EXPECT_EQ(counter_block, reference_block);
      }
      ByteVector stream(16);
      ASSERT_TRUE(aes.Encrypt(counter_block.data(), 16, stream.data()));
      EXPECT_EQ(ByteVector(wire.data() + 16 * block, 16), stream) << "block " << block;
    }
  };
  check_direction(pair.client_pipe.SentFrom(2), expected["c2s"], in.client_nonce, 0);

  pair.server.Encrypt(SrpSpan(zeros), pair.server_pipe);
  check_direction(pair.server_pipe.SentFrom(2), expected["s2c"], in.server_nonce, 20);
  pair.Pump();
  EXPECT_EQ(pair.client_pipe.plain, zeros);
  EXPECT_EQ(pair.server_pipe.plain, zeros);
}

// Message 1 in three pieces (4 bytes, 10 bytes, the rest): nothing happens
// until it is whole, the prefix is skipped once, one answer goes out.
TEST(VavoEncryptHandler, FirstMessageInThreePieces) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  VavoEncryptHandler server;
  SrpRecordingPipe pipe;
  const ByteVector hello = SrpFrameDict(SrpHello(folder->GetKeyId(), SrpPattern(16, 5)), true);
  ASSERT_GT(hello.size(), 14u);
  const ByteVector pieces[] = {ByteVector(hello.data(), 4), ByteVector(hello.data() + 4, 10),
                               ByteVector(hello.data() + 14, hello.size() - 14)};
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(SrpFeed(server, pieces[i], pipe));
    EXPECT_TRUE(pipe.sent.empty());
    EXPECT_EQ(server.GetState(), SrpState::kBegin);
  }
  EXPECT_FALSE(SrpFeed(server, pieces[2], pipe)) << "no data yet";
  EXPECT_EQ(server.GetError().code, VAVO_ERROR::SE_NO_ERROR);
  ASSERT_EQ(pipe.sent.size(), 1u);
  EXPECT_EQ(server.GetState(), SrpState::kWaitingClientPub);
  auto answer = SrpReadFrame(pipe.sent[0], false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(SrpDictBytes(*answer, "pub").size(), kSrpPubLength);
  EXPECT_EQ(SrpDictBytes(*answer, "salt").size(), 16u);
  EXPECT_EQ(answer->Find("type"), nullptr);
  EXPECT_EQ(server.GetKeyKind(), 1);
  EXPECT_EQ(server.GetEncryptionKey()->GetKeyBytes(), folder->GetKeyId());
}

// A length of 1024 is read (bytes after the dictionary inside it are
// ignored); 1025 fails at once, before its body arrives.
TEST(VavoEncryptHandler, MessageLengthLimit) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  ScopedLogMask mask(0x1000);
  {
    CaptureLog log;
    VavoEncryptHandler server;
    SrpRecordingPipe pipe;
    ByteVector body = SrpHello(folder->GetKeyId(), SrpPattern(16, 6)).Encode();
    body.resize(VavoEncryptHandler::kMaxMessageLength, 'x');
    SrpFeed(server, SrpFrame(SrpSpan(body), true), pipe);
    EXPECT_EQ(server.GetError().code, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(server.GetState(), SrpState::kWaitingClientPub);
    EXPECT_EQ(pipe.sent.size(), 1u);
    EXPECT_TRUE(log.Lines().empty());
  }
  {
    CaptureLog log;
    VavoEncryptHandler server;
    SrpRecordingPipe pipe;
    const uint8_t header[] = {'D', 'R', 'U', 'M', 'O', 0, 0, 0, 0x04, 0x01};
    EXPECT_FALSE(SrpFeed(server, ByteVector(header, sizeof header), pipe));
    SrpExpectFailed(server, pipe, VAVO_ERROR::SE_NET_STREAM_ERROR);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"SRPEH[undefined]: bad msg len 1025",
                                                     "SRPEH[undefined]: bad message (STATE_BEGIN)"}));
    // A failed handler takes no more input and reports nothing again.
    EXPECT_FALSE(SrpFeed(server, SrpPattern(50, 7), pipe));
    EXPECT_EQ(pipe.errors_taken, 1);
    EXPECT_TRUE(pipe.sent.empty());
  }
}

// Message 1 that cannot start an exchange: each case's log lines and error,
// nothing sent, the state kept.
TEST(VavoEncryptHandler, AcceptingSideRefusesBadFirstMessages) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  const auto managed = std::make_shared<ManagedKeyDouble>(SrpPattern(20, 8));
  SrpRegisteredFolder registered_managed(managed);
  const std::string id = FolderEncryptionKey(folder, 1).GetLogId();
  const std::string managed_id = FolderEncryptionKey(managed, 1).GetLogId();
  const ByteVector nonce = SrpPattern(16, 9);

  BencodedDict no_share;
  no_share.SetString("nonce", nonce.data(), 16);
  BencodedDict short_nonce = SrpHello(folder->GetKeyId(), ByteVector(nonce.data(), 15));
  BencodedDict no_nonce;
  no_nonce.SetString("share", folder->GetKeyId().data(), ptrdiff_t(folder->GetKeyId().size()));
  const ByteVector not_a_dict = {'i', '5', 'e'};
  const ByteVector broken = {'d', '5', ':', 's', 'h'};

  const struct {
    const char* name;
    ByteVector message;
    std::vector<std::string> lines;
    VAVO_ERROR code;
  } cases[] = {
      {"integer", SrpFrame(SrpSpan(not_a_dict), true),
       {"SRPEH[undefined]: bad dict", "SRPEH[undefined]: bad message (STATE_BEGIN)"},
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"truncated bencoding", SrpFrame(SrpSpan(broken), true),
       {"SRPEH[undefined]: bad dict", "SRPEH[undefined]: bad message (STATE_BEGIN)"},
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"no share", SrpFrameDict(no_share, true), {"SRPEH[undefined]: bad message (STATE_BEGIN)"},
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"unknown share", SrpFrameDict(SrpHello(SrpPattern(20, 10), nonce), true),
       {"SRPEH[undefined]: bad shareID (STATE_BEGIN)"}, VAVO_ERROR::SE_ENC_SRP_ERROR},
      {"15-byte nonce", SrpFrameDict(short_nonce, true), {"SRPEH[" + id + "]: bad nonce (STATE_BEGIN)"},
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"no nonce", SrpFrameDict(no_nonce, true), {"SRPEH[" + id + "]: bad nonce (STATE_BEGIN)"},
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      // A key without secret bytes would accept the empty password of anyone
      // who knows the share id.
      {"certificate-managed share", SrpFrameDict(SrpHello(managed->GetKeyId(), nonce), true),
       {"SRPEH[" + managed_id + "]: SRP error (STATE_BEGIN)"}, VAVO_ERROR::SE_ENC_SRP_ERROR},
  };
  ScopedLogMask mask(0x1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    VavoEncryptHandler server;
    SrpRecordingPipe pipe;
    EXPECT_FALSE(SrpFeed(server, c.message, pipe));
    SrpExpectFailed(server, pipe, c.code);
    EXPECT_EQ(log.Lines(), c.lines);
    EXPECT_TRUE(pipe.sent.empty());
    EXPECT_EQ(server.GetState(), SrpState::kBegin);
  }
}

// The connecting side's checks of messages 2 and 4.
TEST(VavoEncryptHandler, ConnectingSideRefusesBadAnswers) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  const std::string prefix = "SRPEH[" + FolderEncryptionKey(folder, 1).GetLogId() + "]: ";
  const ByteVector salt = SrpPattern(16, 13);
  auto answer2 = [&](std::optional<ByteVector> pub, bool with_salt) {
    BencodedDict dict;
    if (pub) dict.SetString("pub", pub->data(), ptrdiff_t(pub->size()));
    if (with_salt) dict.SetString("salt", salt.data(), 16);
    return SrpFrameDict(dict, false);
  };
  const ByteVector good_pub = SrpPattern(kSrpPubLength, 14);
  const ByteVector modulus(SrpModulus().data(), SrpModulus().size());
  const ByteVector not_a_dict = {'l', 'e'};
  const struct {
    const char* name;
    ByteVector message;
    std::string line;
    VAVO_ERROR code;
  } second[] = {
      {"no salt", answer2(good_pub, false), "bad message (STATE_WAITING_SERVER_PUB)", VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"no pub", answer2(std::nullopt, true), "bad message (STATE_WAITING_SERVER_PUB)",
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"list", SrpFrame(SrpSpan(not_a_dict), false), "bad message (STATE_WAITING_SERVER_PUB)",
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"159-byte pub", answer2(ByteVector(good_pub.data(), 159), true),
       "SRP compute key failed (STATE_WAITING_SERVER_PUB)", VAVO_ERROR::SE_ENC_SRP_ERROR},
      {"zero pub", answer2(ByteVector(kSrpPubLength, 0), true), "SRP compute key failed (STATE_WAITING_SERVER_PUB)",
       VAVO_ERROR::SE_ENC_SRP_ERROR},
      {"pub N", answer2(modulus, true), "SRP compute key failed (STATE_WAITING_SERVER_PUB)",
       VAVO_ERROR::SE_ENC_SRP_ERROR},
  };
  ScopedLogMask mask(0x1000);
  for (const auto& c : second) {
    SCOPED_TRACE(c.name);
    VavoEncryptHandler client(SrpConnectingKey(folder, 0), PeerID(), true);
    SrpRecordingPipe pipe;
    client.Encrypt(SrpSpan(SrpPattern(10, 15)), pipe);
    ASSERT_EQ(pipe.sent.size(), 1u);
    CaptureLog log;
    EXPECT_FALSE(SrpFeed(client, c.message, pipe));
    SrpExpectFailed(client, pipe, c.code);
    EXPECT_TRUE(log.Contains(prefix + c.line)) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(pipe.sent.size(), 1u) << "no message 3";
    EXPECT_EQ(client.GetState(), SrpState::kWaitingServerPub);
  }

  const ByteVector nonce = SrpPattern(16, 16);
  auto answer4 = [&](std::optional<ByteVector> n, std::optional<ByteVector> resp) {
    BencodedDict dict;
    if (n) dict.SetString("nonce", n->data(), ptrdiff_t(n->size()));
    if (resp) dict.SetString("resp", resp->data(), ptrdiff_t(resp->size()));
    return SrpFrameDict(dict, false);
  };
  const struct {
    const char* name;
    std::optional<ByteVector> nonce;
    bool wrong_resp;
    bool has_resp;
    std::string line;
    VAVO_ERROR code;
  } fourth[] = {
      {"15-byte nonce", ByteVector(nonce.data(), 15), false, true, "bad message (STATE_WAITING_SERVER_RESP)",
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"no nonce", std::nullopt, false, true, "bad message (STATE_WAITING_SERVER_RESP)",
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"no resp", nonce, false, false, "bad message (STATE_WAITING_SERVER_RESP)", VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"wrong resp", nonce, true, true, "failed to verify server hash (STATE_WAITING_SERVER_RESP)",
       VAVO_ERROR::SE_ENC_SRP_ERROR},
  };
  for (const auto& c : fourth) {
    SCOPED_TRACE(c.name);
    SrpHandlerPair pair(SrpConnectingKey(folder, 0));
    pair.client.Encrypt(SrpSpan(SrpPattern(10, 17)), pair.client_pipe);
    SrpHandlerPair::Move(pair.client_pipe, pair.client_taken, pair.server, pair.server_pipe, 0);
    SrpHandlerPair::Move(pair.server_pipe, pair.server_taken, pair.client, pair.client_pipe, 0);
    ASSERT_EQ(pair.client_pipe.sent.size(), 2u);
    ASSERT_EQ(pair.client.GetState(), SrpState::kWaitingServerResp);
    // The genuine M2 from the server, or one with a bit flipped.
    SrpHandlerPair::Move(pair.client_pipe, pair.client_taken, pair.server, pair.server_pipe, 0);
    ASSERT_EQ(pair.server_pipe.sent.size(), 2u);
    auto genuine = SrpReadFrame(pair.server_pipe.sent[1], false);
    ASSERT_TRUE(genuine);
    ByteVector resp = SrpDictBytes(*genuine, "resp");
    if (c.wrong_resp) resp[7] ^= 0x10;
    CaptureLog log;
    EXPECT_FALSE(SrpFeed(pair.client, answer4(c.nonce, c.has_resp ? std::optional<ByteVector>(resp) : std::nullopt),
                         pair.client_pipe));
    SrpExpectFailed(pair.client, pair.client_pipe, c.code);
    EXPECT_TRUE(log.Contains(prefix + c.line)) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(pair.client.GetState(), SrpState::kWaitingServerResp);
    EXPECT_EQ(pair.client_pipe.sent.size(), 2u) << "the held bytes stay held";
  }
}

// The accepting side's checks of message 3.
TEST(VavoEncryptHandler, AcceptingSideRefusesBadProofMessages) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  const std::string prefix = "SRPEH[" + FolderEncryptionKey(folder, 1).GetLogId() + "]: ";
  enum class Change { kNoPub, kNoResp, kZeroPub, kShortPub, kWrongResp, kNotADict };
  const struct {
    const char* name;
    Change change;
    std::vector<std::string> lines;
    VAVO_ERROR code;
  } cases[] = {
      {"no pub", Change::kNoPub, {"bad dict (STATE_WAITING_CLIENT_PUB)"}, VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"no resp", Change::kNoResp, {"bad dict (STATE_WAITING_CLIENT_PUB)"}, VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"not a dict", Change::kNotADict, {"bad dict", "bad dict (STATE_WAITING_CLIENT_PUB)"},
       VAVO_ERROR::SE_NET_STREAM_ERROR},
      {"zero pub", Change::kZeroPub, {"SRP compute key failed (STATE_WAITING_CLIENT_PUB)"},
       VAVO_ERROR::SE_ENC_SRP_ERROR},
      {"161-byte pub", Change::kShortPub, {"SRP compute key failed (STATE_WAITING_CLIENT_PUB)"},
       VAVO_ERROR::SE_ENC_SRP_ERROR},
      {"wrong proof", Change::kWrongResp, {"failed to verify client hash (STATE_WAITING_CLIENT_PUB)"},
       VAVO_ERROR::SE_ENC_SRP_ERROR},
  };
  ScopedLogMask mask(0x1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SrpHandlerPair pair(SrpConnectingKey(folder, 0));
    pair.client.Encrypt(SrpSpan(SrpPattern(10, 18)), pair.client_pipe);
    SrpHandlerPair::Move(pair.client_pipe, pair.client_taken, pair.server, pair.server_pipe, 0);
    SrpHandlerPair::Move(pair.server_pipe, pair.server_taken, pair.client, pair.client_pipe, 0);
    ASSERT_EQ(pair.client_pipe.sent.size(), 2u);
    auto genuine = SrpReadFrame(pair.client_pipe.sent[1], false);
    ASSERT_TRUE(genuine);
    ByteVector pub = SrpDictBytes(*genuine, "pub");
    ByteVector resp = SrpDictBytes(*genuine, "resp");
    BencodedDict dict;
    if (c.change == Change::kZeroPub) pub.assign(pub.size(), 0);
    if (c.change == Change::kShortPub) pub.push_back(1);
    if (c.change == Change::kWrongResp) resp[0] ^= 1;
    if (c.change != Change::kNoPub) dict.SetString("pub", pub.data(), ptrdiff_t(pub.size()));
    if (c.change != Change::kNoResp) dict.SetString("resp", resp.data(), ptrdiff_t(resp.size()));
    const ByteVector not_a_dict = {'4', ':', 'a', 'b', 'c', 'd'};
    ByteVector message = c.change == Change::kNotADict ? SrpFrame(SrpSpan(not_a_dict), false) : SrpFrameDict(dict, false);

    CaptureLog log;
    EXPECT_FALSE(SrpFeed(pair.server, message, pair.server_pipe));
    SrpExpectFailed(pair.server, pair.server_pipe, c.code);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(prefix + line);
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(pair.server_pipe.sent.size(), 1u) << "no message 4";
    EXPECT_EQ(pair.server.GetState(), SrpState::kWaitingClientPub);
  }
}

// Two devices hold different secrets for the same share: the accepting side
// refuses the client's proof and neither side delivers anything.
TEST(VavoEncryptHandler, DifferentSecretsFailTheClientProof) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  std::shared_ptr<FolderKey> other = SrpNewFolderKey();
  ASSERT_TRUE(folder && other);
  SrpRegisteredFolder registered(std::make_shared<SrpSwappedSecretKey>(folder, other->GetSecret()));
  ScopedLogMask mask(0x1000);
  CaptureLog log;
  SrpHandlerPair pair(SrpConnectingKey(folder, 0));
  pair.client.Encrypt(SrpSpan(SrpPattern(100, 19)), pair.client_pipe);
  pair.Pump();
  SrpExpectFailed(pair.server, pair.server_pipe, VAVO_ERROR::SE_ENC_SRP_ERROR);
  EXPECT_TRUE(log.Contains("SRPEH[" + FolderEncryptionKey(folder, 1).GetLogId() +
                           "]: failed to verify client hash (STATE_WAITING_CLIENT_PUB)"));
  EXPECT_EQ(pair.client.GetState(), SrpState::kWaitingServerResp);
  EXPECT_EQ(pair.client.GetError().code, VAVO_ERROR::SE_NO_ERROR) << "it waits; the connection is torn down";
  EXPECT_TRUE(pair.server_pipe.plain.empty());
  EXPECT_TRUE(pair.client_pipe.plain.empty());
}

// Which key both sides settle on: kind 4 when either side asks for it or
// holds a secret of access kind 4, else 1; the handshake succeeds either way
// because both use the same key bytes.
TEST(VavoEncryptHandler, KeyKindAgreement) {
  std::optional<std::string> text = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(text);
  std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*text);
  ASSERT_TRUE(secret);
  const std::string read_write = *text;
  const std::string read_only = secret->GetReadOnlyText();
  const std::string encryption = secret->GetEncryptionText();
  const struct {
    const char* name;
    std::string client_secret;
    std::string server_secret;
    int32_t requested;
    bool hello_type;
    bool answer_type;
    int32_t kind;
  } cases[] = {
      {"read-write both", read_write, read_write, 0, false, false, 1},
      {"asked for 4", read_write, read_write, 4, true, true, 4},
      {"accepting side stores encrypted", read_write, encryption, 0, false, true, 4},
      {"connecting side stores encrypted", encryption, read_write, 0, true, true, 4},
      {"read-only meets read-write", read_only, read_write, 0, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FolderKey> client_key = UnmanagedFolderKey::Create(c.client_secret);
    std::shared_ptr<FolderKey> server_key = UnmanagedFolderKey::Create(c.server_secret);
    ASSERT_TRUE(client_key && server_key);
    SrpRegisteredFolder registered(server_key);
    SrpHandlerPair pair(SrpConnectingKey(client_key, c.requested));
    const ByteVector data = SrpPattern(300, 20);
    pair.client.Encrypt(SrpSpan(data), pair.client_pipe);
    pair.Pump();
    ASSERT_TRUE(pair.Established()) << pair.server.GetError().ToString() << pair.client.GetError().ToString();
    auto hello = SrpReadFrame(pair.client_pipe.sent[0], true);
    auto answer = SrpReadFrame(pair.server_pipe.sent[0], false);
    ASSERT_TRUE(hello && answer);
    EXPECT_EQ(hello->Find("type") != nullptr, c.hello_type);
    EXPECT_EQ(answer->Find("type") != nullptr, c.answer_type);
    EXPECT_EQ(hello->GetInt("type", 0), c.hello_type ? 4 : 0);
    EXPECT_EQ(answer->GetInt("type", 0), c.answer_type ? 4 : 0);
    EXPECT_EQ(pair.client.GetKeyKind(), c.kind);
    EXPECT_EQ(pair.server.GetKeyKind(), c.kind);
    EXPECT_EQ(pair.server_pipe.plain, data);
  }
}

// 200,000 bytes in one write leave as 65,536 x 3 + 3,392, and the receiving
// keystream runs on across pieces, odd Decrypt splits and later writes.
TEST(VavoEncryptHandler, LargeWritesLeaveInKeystreamSizedPieces) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  // The handlers write into the pipe's room when it offers some, and into
  // buffers of their own when not: the same pieces and bytes either way.
  for (bool offer_room : {false, true}) {
    SrpHandlerPair pair(SrpConnectingKey(folder, 0));
    pair.client.Encrypt(SrpSpan(SrpPattern(1, 21)), pair.client_pipe);
    pair.Pump();
    ASSERT_TRUE(pair.Established());
    pair.server_pipe.plain.clear();
    pair.client_pipe.offer_room = pair.server_pipe.offer_room = offer_room;

    for (bool from_client : {true, false}) {
      SCOPED_TRACE(testing::Message() << (from_client ? "connecting to accepting" : "accepting to connecting")
                                      << (offer_room ? ", into the pipe's room" : ", through own buffers"));
      VavoEncryptHandler& sender = from_client ? pair.client : pair.server;
      SrpRecordingPipe& sender_pipe = from_client ? pair.client_pipe : pair.server_pipe;
      VavoEncryptHandler& receiver = from_client ? pair.server : pair.client;
      SrpRecordingPipe& receiver_pipe = from_client ? pair.server_pipe : pair.client_pipe;
      const size_t before = sender_pipe.sent.size();
      const ByteVector big = SrpPattern(200000, 22);
      sender.Encrypt(SrpSpan(big), sender_pipe);
      std::vector<size_t> sizes;
      for (size_t i = before; i < sender_pipe.sent.size(); ++i) sizes.push_back(sender_pipe.sent[i].size());
      EXPECT_EQ(sizes, (std::vector<size_t>{65536, 65536, 65536, 3392}));
      const ByteVector tail = SrpPattern(70001, 23);
      sender.Encrypt(SrpSpan(tail), sender_pipe);

      ByteVector wire = sender_pipe.SentFrom(before);
      const int deliveries_before = receiver_pipe.deliveries;
      size_t at = 0;
      for (size_t step : {size_t{1}, size_t{65535}, size_t{2}, size_t{100000}, size_t{7}}) {
        uint64_t delivered = 0;
        EXPECT_TRUE(
            receiver.Decrypt(std::span<const uint8_t>(wire.data() + at, step), delivered, receiver_pipe));
        EXPECT_EQ(delivered, step);
        at += step;
      }
      uint64_t delivered = 0;
      EXPECT_TRUE(receiver.Decrypt(std::span<const uint8_t>(wire.data() + at, wire.size() - at), delivered,
                                   receiver_pipe));
      EXPECT_EQ(receiver_pipe.deliveries - deliveries_before, 6) << "one delivery per call";
      ByteVector expected = big;
      expected.Append(tail.data(), tail.size());
      EXPECT_EQ(receiver_pipe.plain, expected);
      receiver_pipe.plain.clear();
    }
  }
}

// The accepting side never turns plain: a connecting side (or an attacker on
// the path) sending a plain length-prefixed "m" dictionary after the
// handshake gets it deciphered like any data, and the answer is encrypted.
TEST(VavoEncryptHandler, AcceptingSideStaysEncrypted) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  SrpHandlerPair pair(SrpConnectingKey(folder, 0), /*encrypt_data=*/false);
  EXPECT_FALSE(pair.client.EncryptsData());
  EXPECT_TRUE(pair.server.EncryptsData());
  BencodedDict message;
  message.SetString("m", "ping", 4);
  const ByteVector plain_message = SrpFrameDict(message, false);
  pair.client.Encrypt(SrpSpan(plain_message), pair.client_pipe);
  pair.Pump();
  ASSERT_TRUE(pair.Established());
  EXPECT_EQ(pair.client_pipe.SentFrom(2), plain_message) << "the connecting side was asked for plain data";
  EXPECT_EQ(pair.server_pipe.plain.size(), plain_message.size());
  EXPECT_NE(pair.server_pipe.plain, plain_message);
  EXPECT_TRUE(pair.server.EncryptsData());

  const ByteVector reply = SrpFrameDict(message, false);
  pair.server.Encrypt(SrpSpan(reply), pair.server_pipe);
  EXPECT_NE(pair.server_pipe.sent.back(), reply);
}

// What each side does with bytes outside its turn: the accepting side holds
// its own early writes and sends them, encrypted, right after message 4 (the
// connecting side reads them from the same input); bytes reaching a
// connecting side before it has spoken are refused.
TEST(VavoEncryptHandler, BytesOutsideTheirTurn) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  {
    SrpHandlerPair pair(SrpConnectingKey(folder, 0));
    const ByteVector early = SrpPattern(40, 24);
    pair.server.Encrypt(SrpSpan(early), pair.server_pipe);
    EXPECT_TRUE(pair.server_pipe.sent.empty());
    pair.client.Encrypt(SrpSpan(SrpPattern(5, 25)), pair.client_pipe);
    pair.Pump();
    ASSERT_TRUE(pair.Established());
    EXPECT_EQ(pair.server_pipe.sent.size(), 3u) << "message 2, message 4, the held bytes";
    EXPECT_EQ(pair.client_pipe.plain, early);
    EXPECT_EQ(pair.client_pipe.deliveries, 1);
  }
  {
    ScopedLogMask mask(0x1000);
    CaptureLog log;
    VavoEncryptHandler client(SrpConnectingKey(folder, 0), PeerID(), true);
    SrpRecordingPipe pipe;
    EXPECT_FALSE(SrpFeed(client, SrpFrameDict(SrpHello(folder->GetKeyId(), SrpPattern(16, 26)), true), pipe));
    SrpExpectFailed(client, pipe, VAVO_ERROR::SE_NET_STREAM_ERROR);
    EXPECT_TRUE(log.Contains("bad message (STATE_BEGIN)"));
    client.Encrypt(SrpSpan(SrpPattern(5, 27)), pipe);
    EXPECT_TRUE(pipe.sent.empty()) << "a failed handler sends nothing";
  }
}

}  // namespace

}  // namespace zuza
