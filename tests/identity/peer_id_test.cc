#include "identity/peer_id.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/strfmt.h"
#include "crypto/test_hex.h"
#include "identity/scoped_local_peer_id.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/syscall_filter.h"

namespace zuza {

namespace {

ByteVector IdBytes(const PeerID& id) {
  return id.ToByteVector();
}

const char kHexId[] = "20112233445566778899AABBCCDDEEFF0011ABCD";

TEST(PeerID, DefaultIsEmpty) {
  const PeerID id;
  EXPECT_FALSE(id.IsSet());
  EXPECT_EQ(id.GetVersion(), 0);
  EXPECT_TRUE(id.IsVersionedOrEmpty());
  EXPECT_EQ(IdBytes(id), ByteVector(20, 0));
  EXPECT_EQ(id.Format(), std::string(40, '0'));
}

TEST(PeerID, GeneratedIdsAreVersionTwoAndRandom) {
  const PeerID first = PeerID::Generate();
  const PeerID second = PeerID::Generate();
  EXPECT_EQ(first.bytes()[0], 0x20);
  EXPECT_EQ(second.bytes()[0], 0x20);
  EXPECT_EQ(first.GetVersion(), 2);
  EXPECT_TRUE(first.IsSet());
  EXPECT_TRUE(first.IsVersionedOrEmpty());
  EXPECT_NE(first, second);
}

TEST(PeerID, FromBytesTakesExactlyTwentyBytes) {
  const ByteVector bytes = FromHex(kHexId);
  EXPECT_EQ(IdBytes(PeerID::FromBytes(bytes)), bytes);
  for (size_t size : {0, 19, 21}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(PeerID::FromBytes(ByteVector(size, 0x42)).IsSet());
  }
}

TEST(PeerID, TextForms) {
  const PeerID id = PeerID::FromBytes(FromHex(kHexId));
  EXPECT_EQ(id.Format(), kHexId);
  EXPECT_EQ(id.ShortId(), 0xABCD);
  EXPECT_EQ(FormatString("[%04X]", id.ShortId()), "[ABCD]");
  const std::string base32 = id.ToBase32();
  EXPECT_EQ(base32.size(), 32u);
  EXPECT_EQ(base32, "EAISEM2EKVTHPCEZVK54ZXPO74ABDK6N");
  EXPECT_EQ(PeerID::FromString(base32), id);
}

TEST(PeerID, FromString) {
  const struct {
    const char* what;
    std::string text;
    const char* bytes;  // hex of the 20 bytes
  } cases[] = {
      {"hex, upper case", kHexId, "20112233445566778899aabbccddeeff0011abcd"},
      {"hex, lower case", "20112233445566778899aabbccddeeff0011abcd",
       "20112233445566778899aabbccddeeff0011abcd"},
      {"zero hex is the empty id", std::string(40, '0'), "0000000000000000000000000000000000000000"},
      // 40 Base32 characters decode to 25 bytes; the first 20 are kept.
      {"40 characters that are not hex", std::string(40, 'Z'), "ce739ce739ce739ce739ce739ce739ce739ce739"},
      {"Base32 of 10 bytes", "AEBAGBAFAYDQQCIK", "0102030405060708090a00000000000000000000"},
      // Hex breaks off at the eleventh character and Base32 refuses "!".
      {"broken hex", "0102030405!" + std::string(29, '0'), "0102030405000000000000000000000000000000"},
      {"neither form", "not an id!", "0000000000000000000000000000000000000000"},
      {"empty", "", "0000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IdBytes(PeerID::FromString(c.text)), FromHex(c.bytes));
  }
}

TEST(PeerID, ParseTakesOnlyWholeIds) {
  const PeerID id = PeerID::FromString(kHexId);
  const struct {
    const char* what;
    std::string text;
    std::optional<PeerID> parsed;
  } cases[] = {
      {"hex", kHexId, id},
      {"Base32 of 20 bytes", id.ToBase32(), id},
      {"Base32 of 10 bytes", "AEBAGBAFAYDQQCIK", std::nullopt},
      {"a short word", "junk", std::nullopt},
      {"40 characters of Base32 (25 bytes)", std::string(40, 'Z'), std::nullopt},
      {"broken hex", "0102030405!" + std::string(29, '0'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PeerID::Parse(c.text), c.parsed);
  }
}

TEST(PeerID, Versions) {
  ByteVector bytes(20, 0);
  bytes[5] = 1;
  const struct {
    uint8_t first;
    int version;
    bool versionedOrEmpty;
  } cases[] = {{0x00, 0, false}, {0x0F, 0, false}, {0x10, 1, true}, {0x20, 2, true}, {0xF3, 15, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.first});
    bytes[0] = c.first;
    const PeerID id = PeerID::FromBytes(bytes);
    EXPECT_EQ(id.GetVersion(), c.version);
    EXPECT_EQ(id.IsVersionedOrEmpty(), c.versionedOrEmpty);
  }
}

TEST(PeerID, RecordsWithoutAnIdStandForTheDevice) {
  const PeerID local = PeerID::Generate();
  const ScopedLocalPeerId scoped(local);
  EXPECT_EQ(GetLocalPeerId(), local);
  EXPECT_EQ(PeerIdOrLocal(PeerID()), local);
  const PeerID own = PeerID::FromBytes(FromHex(kHexId));
  EXPECT_EQ(PeerIdOrLocal(own), own);
}

// Readers on other threads see the old or the new id whole, never a mix.
TEST(PeerID, LocalIdIsReadWholeWhileItChanges) {
  const PeerID first = PeerID::FromBytes(ByteVector(20, 0x11));
  const PeerID second = PeerID::FromBytes(ByteVector(20, 0x22));
  const ScopedLocalPeerId scoped(first);
  std::atomic<bool> torn{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        const PeerID seen = PeerIdOrLocal(PeerID());
        if (seen != first && seen != second) torn = true;
      }
    });
  }
  for (int n = 0; n < 2000; ++n) SetLocalPeerId(n % 2 ? first : second);
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(torn.load());
}

// A failing random source is reported; the id still carries its version.
TEST(PeerID, GenerateReportsAFailingRandomSource) {
  const int status = RunInChild(
      ".",
      [](void*) {
        if (!FailSystemCall(SYS_getrandom, ENOSYS)) return kCannotDropPrivileges;
        CaptureLog log;
        const PeerID id = PeerID::Generate();
        if (id.bytes()[0] != 0x20) return 1;
        if (!log.Contains("assert failed")) return 2;
        return 0;
      },
      nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
