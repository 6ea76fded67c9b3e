#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "peers/peer_test_support.h"
#include "peers/vavo_peer.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using namespace std::string_literals;

PeerID LetterId() {
  const std::string letters = "ABCDEFGHIJKLMNOPQRST";
  return PeerID::FromBytes({reinterpret_cast<const uint8_t*>(letters.data()), letters.size()});
}

std::string Saved(const VavoPeer& peer) {
  VavoSerializer out;
  peer.Serialize(out);
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

class PeerStateTest : public PeerRecordTest {
 protected:
  std::shared_ptr<VavoPeer> Restore(const std::string& saved, int32_t position = 3) {
    BencEntity entity;
    EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), &entity));
    const BencodedDict* dict = entity.AsDict();
    if (!dict) {
      ADD_FAILURE() << "not a dictionary";
      return nullptr;
    }
    return VavoPeer::VavoPeerFromState(folder_, *dict, position, nullptr, SettingsView(g_main_settings));
  }
};

// The keys come in the order the saved state has always had them, not
// sorted; integers as unsigned 32-bit numbers.
TEST_F(PeerStateTest, SavedDictionaryIsByteExact) {
  VavoPeer peer(folder_, LetterId(), 1, nullptr, SettingsView(g_main_settings));
  peer.UpdateFound(IPv4(0x0A000001, 4000), TRANSPORT::TCP, 0x02060000, ByteVector{0x01, 0x02, 0xFF}, false);
  peer.SetName("desk");
  peer.SetLastVavoCompleted(1700000100);
  peer.TouchSeen();
  Advance(5);
  peer.TouchDataSent();
  Advance(2);
  peer.TouchDataReceived();

  EXPECT_EQ(
      Saved(peer),
      "d2:id20:ABCDEFGHIJKLMNOPQRST19:last_vavo_completedi1700000100e9:last_addr6:\x0A\x00\x00\x01\x0F\xA0"
      "4:name4:desk9:last_seeni1700000000e14:last_data_senti1700000005e14:last_data_recvi1700000007e"
      "7:user_id3:\x01\x02\xFF"
      "e"s);
}

// "last_addr" is the current address while there is one, else the last one;
// "name" and "last_seen" are left out while empty or 0.
TEST_F(PeerStateTest, SavedAddressIsTheCurrentThenTheLastOne) {
  const std::string head = "d2:id20:ABCDEFGHIJKLMNOPQRST19:last_vavo_completedi0e";
  const std::string tail = "14:last_data_senti0e14:last_data_recvi0e7:user_id0:e";
  const struct {
    const char* what;
    bool found;
    bool lost;
    std::string expected;
  } cases[] = {
      {"never found", false, false, head + tail},
      {"reachable", true, false, head + "9:last_addr6:\xC0\xA8\x01\x05\x1F\x40"s + tail},
      {"lost since", true, true, head + "9:last_addr6:\xC0\xA8\x01\x05\x1F\x40"s + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VavoPeer peer(folder_, LetterId(), 0, nullptr, SettingsView(g_main_settings));
    if (c.found) peer.UpdateFound(IPv4(0xC0A80105, 8000), TRANSPORT::uTP, 0, {}, false);
    if (c.lost) peer.Reset();
    EXPECT_EQ(Saved(peer), c.expected);
  }
}

TEST_F(PeerStateTest, RestoredRecordHoldsWhatWasSaved) {
  VavoPeer saved(folder_, LetterId(), 1, nullptr, SettingsView(g_main_settings));
  SockAddr v6;
  const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
  v6.SetIPv6(bytes, 5555);
  saved.UpdateFound(v6, TRANSPORT::TCP, 0x02060000, ByteVector{0xAB, 0xCD}, true);
  saved.SetName("laptop");
  saved.SetLastVavoCompleted(1700000100);
  saved.TouchSeen();
  saved.TouchDataSent();
  saved.TouchDataReceived();

  std::shared_ptr<VavoPeer> restored = Restore(Saved(saved), 7);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetPeerID(), LetterId());
  EXPECT_EQ(restored->GetCreationTag(), 7);
  EXPECT_EQ(restored->GetName(), "laptop");
  EXPECT_EQ(restored->GetLastVavoCompleted(), 1700000100u);
  EXPECT_EQ(restored->GetLastSeen(), 1700000000u);
  EXPECT_EQ(restored->GetLastDataSent(), 1700000000u);
  EXPECT_EQ(restored->GetLastDataRecv(), 1700000000u);
  EXPECT_EQ(restored->GetUserId(), (ByteVector{0xAB, 0xCD}));
  EXPECT_TRUE(restored->GetLastAddress().Equals(v6));
  // Discovery has not reported the device yet.
  EXPECT_EQ(uint16_t{restored->GetCurrentAddress().port}, 0);
  EXPECT_EQ(restored->GetTransport(), TRANSPORT::UNKNOWN);
  EXPECT_FALSE(restored->IsEncryptedPeer());
  EXPECT_EQ(Saved(*restored), Saved(saved));
}

TEST_F(PeerStateTest, SavedLastAddressOfAWrongLengthIsIgnored) {
  const std::string id = "2:id20:ABCDEFGHIJKLMNOPQRST";
  const struct {
    std::string last_addr;
    bool restored;
  } cases[] = {
      {"6:\x0A\x00\x00\x02\x0F\xA1"s, true},
      {"5:\x0A\x00\x00\x02\x0F"s, false},
      {"0:"s, false},
      {"i5e"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_addr.size());
    CaptureLog log;
    std::shared_ptr<VavoPeer> peer = Restore("d" + id + "9:last_addr" + c.last_addr + "e");
    ASSERT_NE(peer, nullptr);
    const SockAddr& last = peer->GetLastAddress();
    if (c.restored) {
      EXPECT_TRUE(last.Equals(IPv4(0x0A000002, 4001)));
      EXPECT_EQ(last.family, SockAddr::kFamilyIPv4);
    } else {
      EXPECT_TRUE(last.Equals(SockAddr()));
    }
    // A string of the wrong length is a fault worth a report; a value of
    // another kind is no address at all.
    EXPECT_EQ(log.Contains("assert failed"), c.last_addr[0] != 'i' && !c.restored);
  }
}

// Without a 20-byte id the record cannot be restored; the loader skips it.
TEST_F(PeerStateTest, SavedRecordWithoutAWholeIdIsNotRestored) {
  for (const std::string& saved : {"de"s, "d2:id19:ABCDEFGHIJKLMNOPQRSe"s, "d2:id21:ABCDEFGHIJKLMNOPQRSTUe"s,
                                   "d2:idi5e4:name4:deske"s}) {
    SCOPED_TRACE(saved);
    EXPECT_EQ(Restore(saved), nullptr);
  }
  EXPECT_NE(Restore("d2:id20:ABCDEFGHIJKLMNOPQRSTe"), nullptr);
}

}  // namespace

}  // namespace zuza
