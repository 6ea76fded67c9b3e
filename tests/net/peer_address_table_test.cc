#include "net/peer_address_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "net/data_pipe.h"
#include "net/is_bencoded_message.h"
#include "platform/clock_cache.h"
#include "support/test_now.h"

namespace zuza {
namespace peer_address_table_test {

SockAddr At(const char* text) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text, &ok);
  EXPECT_TRUE(ok) << text;
  return address;
}

// The table stamps records with the cached wall clock.
class PeerAddressTableTest : public ::testing::Test {
 protected:
  PeerAddressTableTest() : saved_(CachedWallClockSeconds.exchange(kNow)) {}
  ~PeerAddressTableTest() override { CachedWallClockSeconds.store(saved_); }

  static std::string Json(const PeerAddressTable& table, const DataPipe* pipe = nullptr, bool up = false,
                          bool down = false) {
    BencodedDict dict;
    table.Dump(dict, pipe, up, down);
    return dict.ToJson();
  }

 private:
  const int64_t saved_;
};

TEST_F(PeerAddressTableTest, DumpWritesEveryAddressInOrder) {
  PeerAddressTable table;
  DataPipe incoming(At("10.0.0.5:50001"), TRANSPORT::TCP, /*incoming=*/true);
  table.OnIncomingConnection(incoming);
  EXPECT_EQ(
      Json(table),
      R"({"10.0.0.5:50001":{"TCP":{"in":{"error":"SE_NO_ERROR","t":1700000000}},"discovery":["incoming"]}})");

  table.AddSource(At("10.0.0.5:3838"), PeerAddressTable::kLan);
  table.SetAttemptResult(At("10.0.0.5:3838"), TRANSPORT::uTP, VAVO_ERROR::SE_NET_TIMEOUT, "no answer");
  table.ClearAttempt(At("10.0.0.5:3838"), TRANSPORT::TCP);
  table.AddSource(At("[2001:db8::7]:3838"), PeerAddressTable::kKnownHost | PeerAddressTable::kTracker);
  // A source without a name is kept but not listed.
  table.AddSource(At("192.168.1.2:1"), 0x40);
  EXPECT_EQ(
      Json(table),
      R"({"10.0.0.5:3838":{"TCP":{"out":{"error":"SE_NO_ERROR","t":1700000000}},)"
      R"("discovery":["lan"],"uTP":{"out":{"error":"SE_NET_TIMEOUT","msg":"no answer","t":1700000000}}},)"
      R"("10.0.0.5:50001":{"TCP":{"in":{"error":"SE_NO_ERROR","t":1700000000}},"discovery":["incoming"]},)"
      R"("192.168.1.2:1":{"discovery":[]},)"
      R"("[2001:db8::7]:3838":{"discovery":["tracker","known_host"]}})");
  EXPECT_STREQ(PeerAddressTable::SourceName(0x40), "unknown");
  EXPECT_STREQ(PeerAddressTable::SourceName(PeerAddressTable::kKnownHost), "known_host");
}

TEST_F(PeerAddressTableTest, DumpMarksTheGivenConnectionActive) {
  PeerAddressTable table;
  const SockAddr peer = At("10.0.0.5:3838");
  table.SetAttemptResult(peer, TRANSPORT::TCP, VAVO_ERROR::SE_NO_ERROR, "");
  DataPipe back(peer, TRANSPORT::TCP, /*incoming=*/true);
  table.OnIncomingConnection(back);
  DataPipe ours(peer, TRANSPORT::TCP, /*incoming=*/false);
  ours.SetSpeeds(1000, 2000, 0);

  struct Case {
    const char* name;
    const DataPipe* pipe;
    bool up, down;
    std::string in, out;
  };
  const std::string plain = R"({"error":"SE_NO_ERROR","t":1700000000})";
  const std::vector<Case> cases = {
      {"no pipe", nullptr, true, true, plain, plain},
      {"outgoing, both flags", &ours, true, true, plain,
       R"({"active":true,"down_speed":2000,"error":"SE_NO_ERROR","t":1700000000,"up_speed":1000})"},
      {"outgoing, upload only", &ours, true, false, plain,
       R"({"active":true,"error":"SE_NO_ERROR","t":1700000000,"up_speed":1000})"},
      {"incoming, no flags", &back, false, false, R"({"active":true,"error":"SE_NO_ERROR","t":1700000000})",
       plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Json(table, c.pipe, c.up, c.down), R"({"10.0.0.5:3838":{"TCP":{"in":)" + c.in + R"(,"out":)" +
                                                     c.out + R"(},"discovery":["incoming"]}})");
  }

  // Another address or transport is not the connection.
  DataPipe elsewhere(At("10.0.0.5:3839"), TRANSPORT::TCP, false);
  DataPipe other_transport(peer, TRANSPORT::uTP, false);
  for (const DataPipe* pipe : {&elsewhere, &other_transport})
    EXPECT_EQ(Json(table, pipe, true, true), Json(table));
}

TEST_F(PeerAddressTableTest, DumpKeepsKeysAlreadyPresent) {
  PeerAddressTable table;
  table.AddSource(At("10.0.0.5:3838"), PeerAddressTable::kLan);
  table.SetAttemptResult(At("10.0.0.5:3838"), TRANSPORT::TCP, VAVO_ERROR::SE_NET_TIMEOUT, "late");
  BencodedDict dict;
  BencodedDict* entry = dict.AddDict("10.0.0.5:3838");
  entry->SetInt("discovery", 7);
  entry->AddDict("TCP")->AddDict("out")->SetInt("t", 5);
  table.Dump(dict, nullptr, false, false);
  EXPECT_EQ(
      dict.ToJson(),
      R"({"10.0.0.5:3838":{"TCP":{"out":{"error":"SE_NET_TIMEOUT","msg":"late","t":5}},"discovery":7}})");
}

TEST_F(PeerAddressTableTest, IncomingTcpForgetsTheHostsEarlierIncomingPorts) {
  PeerAddressTable table;
  DataPipe old_tcp(At("10.0.0.5:49999"), TRANSPORT::TCP, true);
  DataPipe other_host(At("10.0.0.6:49999"), TRANSPORT::TCP, true);
  table.OnIncomingConnection(old_tcp);
  table.OnIncomingConnection(other_host);
  table.AddSource(At("10.0.0.5:3838"), PeerAddressTable::kLan);
  table.ClearAttempt(At("10.0.0.5:3838"), TRANSPORT::TCP);

  // A datagram connection comes from the peer's fixed port: nothing is
  // forgotten.
  DataPipe utp(At("10.0.0.5:50001"), TRANSPORT::uTP, true);
  table.OnIncomingConnection(utp);
  EXPECT_NE(Json(table).find("10.0.0.5:49999"), std::string::npos);

  DataPipe tcp(At("10.0.0.5:50001"), TRANSPORT::TCP, true);
  table.OnIncomingConnection(tcp);
  const std::string in = R"({"error":"SE_NO_ERROR","t":1700000000})";
  EXPECT_EQ(Json(table), R"({"10.0.0.5:3838":{"TCP":{"out":)" + in +
                             R"(},"discovery":["lan"]},)"
                             R"("10.0.0.5:50001":{"TCP":{"in":)" +
                             in + R"(},"discovery":["incoming"],"uTP":{"in":)" + in +
                             R"(}},)"
                             R"("10.0.0.6:49999":{"TCP":{"in":)" +
                             in + R"(},"discovery":["incoming"]}})");

  // An entry that holds other records keeps them, and stays.
  DataPipe next_tcp(At("10.0.0.5:50002"), TRANSPORT::TCP, true);
  table.OnIncomingConnection(next_tcp);
  const std::string dump = Json(table);
  EXPECT_NE(dump.find(R"("10.0.0.5:50001":{"discovery":["incoming"],"uTP":{"in":)" + in + "}}"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(R"("10.0.0.5:50002":{"TCP":{"in":)"), std::string::npos) << dump;
}

TEST_F(PeerAddressTableTest, EraseFailedAttemptOnlyForgetsFailures) {
  const SockAddr peer = At("10.0.0.5:3838");
  struct Case {
    const char* name;
    VAVO_ERROR code;
    bool kept;
  };
  for (const Case& c : {Case{"succeeded", VAVO_ERROR::SE_NO_ERROR, true},
                        Case{"failed", VAVO_ERROR::SE_NET_TIMEOUT, false}}) {
    SCOPED_TRACE(c.name);
    PeerAddressTable table;
    table.SetAttemptResult(peer, TRANSPORT::TCP, c.code, "x");
    table.SetAttemptResult(peer, TRANSPORT::uTP, VAVO_ERROR::SE_NET_TIMEOUT, "y");
    DataPipe incoming(peer, TRANSPORT::TCP, true);
    table.OnIncomingConnection(incoming);
    table.EraseFailedAttempt(peer, TRANSPORT::TCP);
    const std::string dump = Json(table);
    EXPECT_EQ(
        dump.find(R"("out":{"error")") != std::string::npos && dump.find(R"("msg":"x")") != std::string::npos,
        c.kept)
        << dump;
    // The incoming record and the other transport's attempt stay.
    EXPECT_NE(dump.find(R"("in":{"error":"SE_NO_ERROR")"), std::string::npos) << dump;
    EXPECT_NE(dump.find(R"("msg":"y")"), std::string::npos) << dump;
  }
  PeerAddressTable empty;
  empty.EraseFailedAttempt(peer, TRANSPORT::TCP);
  EXPECT_TRUE(empty.empty());
}

TEST(IsBencodedMessageTest, OnlyWholeDictionariesWithAnMKey) {
  struct Case {
    std::string bytes;
    bool message;
  };
  const Case cases[] = {
      {"d1:mi1ee", true},
      {"d1:a0:1:md1:xi1eee", true},
      {"d1:ai1ee", false},
      {"l1:me", false},
      {"d1:mi1e", false},      // cut short
      {"d1:mi1eeXYZ", false},  // more than one value
      {"", false},
      {"\x17\x03\x03\x00\x10", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBencodedMessage({reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()}),
              c.message)
        << c.bytes;
  }
}

}  // namespace peer_address_table_test
}  // namespace zuza
