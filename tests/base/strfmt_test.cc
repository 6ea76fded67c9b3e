#include "base/strfmt.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

std::string F(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatString(format, args);
  va_end(args);
  return text;
}

class FormatEngine : public testing::Test {
 protected:
  static void SetUpTestSuite() { LocalizedTextTable::BuildDefaultStrings(); }
};

struct Case {
  std::string got;
  std::string expected;
};

void ExpectAll(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST_F(FormatEngine, IntegerWidthsAndFlags) {
  ExpectAll({
      {F("%5d", 42), "   42"},
      {F("%-5d|", 42), "42   |"},
      {F("%05d", 42), "00042"},
      {F("%+05d", 42), "+0042"},
      {F("%-05d|", 42), "00042|"},  // "0" wins over "-"
      {F("% d", 42), " 42"},
      {F("%+d", -42), "-42"},
      {F("%#5x", 42), " 0x2a"},
      {F("%#06x", 42), "0x002a"},
      {F("%#d", 42), "0x42"},  // "0x" whatever the base
      {F("%X %x", 0xabcU, 0xabcU), "ABC abc"},
      {F("%o %b", 8U, 5U), "10 101"},
      {F("%.0d", 0), "0"},
      {F("%.5d", 42), "00042"},
      {F("%*d|%*d|", 5, 42, -5, 42), "   42|42   |"},
      {F("%.*d", -3, 7), "7"},
      {F("%.d", 7), "7"},
      {F("%d", INT_MIN), "-2147483648"},
      {F("%Ld", INT64_MIN), "-9223372036854775808"},
      {F("%Lu", UINT64_MAX), "18446744073709551615"},
      {F("%u", UINT_MAX), "4294967295"},
      {F("%t", int64_t{-1}), "18446744073709551615"},
      {F("%z", int64_t{-1}), "18446744073709551615"},
      {F("%ld", 5), "5"},
      {F("%lld", 5), "d"},  // one length letter: the second "l" is unknown
      {F("%p", reinterpret_cast<void*>(0x1234)), "0x0000000000001234"},
      {F("%.4p", reinterpret_cast<void*>(0x1234)), "0x1234"},
  });
}

TEST_F(FormatEngine, FixedPointIntegers) {
  ExpectAll({
      {F("%:.2d", 12345), "123.45"},
      {F("%:.2d", 45), "0.45"},
      {F("%:.2d", 5), "0.05"},
      {F("%:.2d", -5), "-0.05"},
      {F("%:.0d", 7), "7."},
      {F("%:.1d", 0), "0.0"},
      {F("%:8.2d|", 12345), "  123.45|"},
  });
}

TEST_F(FormatEngine, StringsAndBytes) {
  ExpectAll({
      {F("[%5s]", ""), "[]"},  // an empty text gets no padding either
      {F("[%5s]", "ab"), "[   ab]"},
      {F("[%-5s]", "ab"), "[ab   ]"},
      {F("[%05s]", "ab"), "[   ab]"},
      {F("%.2s", "abcdef"), "ab"},
      {F("%s", static_cast<const char*>(nullptr)), "<NULL>"},
      {F("%.3s", static_cast<const char*>(nullptr)), "<NU"},
      {F("%S", reinterpret_cast<const char*>(0x100)), "<ERROR>"},
      {F("%3c|%-3c|", 'x', 'y'), "  x|y  |"},
      {F("%.4m", "ab\0cd"), std::string("ab\0c", 4)},
      {F("%6.2m|", "abcd"), "    ab|"},
      {F("100%% %5%"), "100% %"},
      {F("a%qb"), "ab"},  // unknown conversion: nothing, no argument
      {F("ab%"), "ab"},
      {F("ab%-5"), "ab"},
  });
}

TEST_F(FormatEngine, PercentEncoding) {
  ExpectAll({
      {F("%U", "a b/c"), "a%20b/c"},
      {F("%U", "\xc3\xa9"), "%c3%a9"},
      {F("%U", "AZaz09-./_~"), "AZaz09-./_~"},
      {F("%U", "?&=+%"), "%3f%26%3d%2b%25"},
      {F("%e", "ab"), "%61%62"},
      {F("%.3U", "a b/c"), "a%20b"},
      {F("%.3e", std::string("a\0b", 3).c_str()), "%61%00%62"},
      {F("%U", static_cast<const char*>(nullptr)), "%3cNULL%3e"},
      {F("%10U|", "ab"), "ab|"},  // no width
  });
}

// Long input is encoded in pieces: nothing aborts and the text is unchanged.
TEST_F(FormatEngine, PercentEncodingOfLongInput) {
  std::string input;
  for (int i = 0; i < 400000; ++i) input.push_back(static_cast<char>(i % 251 + 1));
  std::string expected;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : input) {
    expected += '%';
    expected += kHex[c >> 4];
    expected += kHex[c & 15];
  }
  std::string encoded = F("%e", input.c_str());
  ASSERT_EQ(encoded.size(), HeapSink::kLimit);  // 1.2 MB cut at the 1 MiB cap
  EXPECT_EQ(encoded, expected.substr(0, HeapSink::kLimit));

  std::string small = F("%.100000e", input.c_str());
  EXPECT_EQ(small, expected.substr(0, 300000));
}

TEST_F(FormatEngine, Hashes) {
  uint8_t hash[20];
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(i);
  hash[19] = 0xab;
  EXPECT_EQ(F("%H", hash), "000102030405060708090A0B0C0D0E0F101112AB");
  EXPECT_EQ(F("%40.3h|", hash), "000102030405060708090a0b0c0d0e0f101112ab|");
  EXPECT_EQ(F("[%H]", static_cast<const uint8_t*>(nullptr)), "[]");
}

TEST_F(FormatEngine, PrintableObjects) {
  ByteVector bytes({0x00, 0xAB, 0x7F});
  EXPECT_EQ(F("[%10O]", static_cast<const StringSerializable*>(&bytes)), "[00AB7F]");
  EXPECT_EQ(F("[%O]", static_cast<const StringSerializable*>(nullptr)), "[]");
}

SockAddr IPv4(uint32_t ip, uint16_t port) {
  SockAddr address;
  address.SetIPv4(ip, port);
  return address;
}

// Keeps the IPv6 family even for mapped bytes, as received addresses do.
SockAddr IPv6(const char* text, uint16_t port) {
  uint8_t compact[18];
  EXPECT_EQ(inet_pton(AF_INET6, text, compact), 1);
  compact[16] = static_cast<uint8_t>(port >> 8);
  compact[17] = static_cast<uint8_t>(port);
  SockAddr address;
  EXPECT_TRUE(address.SetCompact(compact, sizeof compact));
  return address;
}

TEST_F(FormatEngine, SocketAddresses) {
  SockAddr v4 = IPv4(0x0A000001, 80);
  SockAddr v6 = IPv6("2001:db8::1", 443);
  SockAddr mapped = IPv6("::ffff:10.0.0.1", 80);
  ASSERT_EQ(mapped.family, SockAddr::kFamilyIPv6);
  ExpectAll({
      {F("%A", &v4), "10.0.0.1:80"},
      {F("%a", &v4), "10.0.0.1"},
      {F("%A", &v6), "[2001:db8::1]:443"},
      {F("%a", &v6), "2001:db8::1"},
      {F("%A", &mapped), "10.0.0.1:80"},
      {F("%a", &mapped), "10.0.0.1"},
      {F("%14A|", &v4), "10.0.0.1:80   |"},
      {F("%-14a|", &v6), "2001:db8::1   |"},
      {F("%.3A", &v4), "010.000.000.001:80"},
      {F("%.4A", &v6), "[2001]:443"},
  });
}

TEST_F(FormatEngine, NullSocketAddressIsReported) {
  CaptureLog log;
  EXPECT_EQ(F("[%A]", static_cast<const SockAddr*>(nullptr)), "[<NULL>]");
  EXPECT_TRUE(log.Contains("assert failed base/strfmt.cc:"));
}

TEST_F(FormatEngine, IPAddresses) {
  in6_addr v6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &v6), 1);
  ExpectAll({
      {F("%I", 0x0A000001U), "10.0.0.1"},
      {F("%03I", 0x0A000001U), "010.000.000.001"},
      {F("%-016I|", 0x0A000001U), "010.000.000.001 |"},
      {F("%12I|", 0x0A000001U), "10.0.0.1    |"},
      {F("%.2I", 0xC0A80001U), "192.168.00.01"},
      {F("%V", v6), "2001:db8::1"},
      {F("%.4V", v6), "2001"},
      {F("%13V|", v6), "  2001:db8::1|"},
  });
}

TEST_F(FormatEngine, Doubles) {
  ExpectAll({
      {F("%f", 3.14159), "3.141590"},
      {F("%.2f", 0.001), "0.00"},
      {F("%.2f", -0.5), "-0.50"},
      {F("%.0f", 3.7), "3."},
      {F("%8.0f|", 3.7), "3.|"},  // no padding without fraction digits
      {F("%.2f", 0.999), "1.00"},
      {F("%.2f", -0.999), "-1.00"},
      {F("%.1f", 2.25), "2.3"},  // half up
      {F("%+.1f", 2.0), "+2.0"},
      {F("%8.2f|", 1.5), "1.50    |"},
      {F("%-8.2f|", 1.5), "1.50    |"},
      {F("%.20f", 0.5), "0.50000000000000000000"},
      {F("%.1f", 1e300 * 1e300), "inf"},
  });
}

TEST_F(FormatEngine, BitRates) {
  ExpectAll({
      {F("%Y", int64_t{0}), "0 Kb"},
      {F("%Y", int64_t{1000}), "7 Kb"},
      {F("%.2Y", int64_t{1000}), "7.81 Kb"},
      {F("%Y", int64_t{200000}), "1.5 Mb"},
      {F("%Y", int64_t{2000000}), "15 Mb"},
      {F("%Y", int64_t{200000000}), "1.49 Gb"},
      {F("%Y", int64_t{2000000000}), "14.9 Gb"},
      {F("%8Y|", int64_t{0}), "0 Kb    |"},
  });
}

TEST_F(FormatEngine, Sizes) {
  ExpectAll({
      {F("%Z", int64_t{0}), "0.0 kB"},
      {F("%#Z", int64_t{0}), "0.0 kB"},
      {F("%Z", int64_t{1023}), "0.9 kB"},
      {F("%Z", int64_t{1536}), "1.5 kB"},
      {F("%#Z", int64_t{1536}), "1.50 kB"},
      {F("%Z", int64_t{-1536}), "-1.5 kB"},
      {F("%Z", int64_t{1500000}), "1.4 MB"},
      {F("%#Z", int64_t{1500000}), "1.43 MB"},
      {F("%#Z", int64_t{20} << 20), "20.0 MB"},
      {F("%#Z", int64_t{200} << 20), "200 MB"},
      {F("%Z", int64_t{3} << 30), "3.0 GB"},
      {F("%Z", int64_t{5} << 40), "5.0 TB"},
      {F("%Z", int64_t{7} << 50), "7.0 PB"},
      {F("%Z", int64_t{1} << 60), "1.0 EB"},
      {F("%Z", INT64_MAX), "7.9 EB"},
      {F("%#Z", INT64_MAX), "7.99 EB"},
      {F("%10Z|", int64_t{1536}), "1.5 kB    |"},
  });
}

TEST_F(FormatEngine, SizeUnitsFollowTheLanguage) {
  LocalizedTextTable::Set(3, "KiB");
  EXPECT_EQ(F("%Z", int64_t{1536}), "1.5 KiB");
  LocalizedTextTable::BuildDefaultStrings();
}

TEST_F(FormatEngine, FormatToBufferTruncates) {
  char buffer[10];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FormatToBuffer(buffer, 1, "%s", "abc"), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');

  EXPECT_EQ(FormatToBuffer(buffer, sizeof buffer, "%s-%d", "abcdefgh", 42), 9u);
  EXPECT_STREQ(buffer, "abcdefgh-");
  EXPECT_EQ(FormatToBuffer(buffer, sizeof buffer, "%d", 12345678), 8u);
  EXPECT_STREQ(buffer, "12345678");

  struct Cut {
    size_t size;
    std::string expected;
  };
  const Cut cuts[] = {{4, "a%2"}, {5, "a%20"}, {6, "a%20b"}};
  for (const Cut& cut : cuts) {
    EXPECT_EQ(FormatToBuffer(buffer, cut.size, "%U", "a b"), cut.expected.size());
    EXPECT_EQ(buffer, cut.expected);
  }
  EXPECT_EQ(FormatToBuffer(buffer, 6, "%8d", 1), 5u);
  EXPECT_STREQ(buffer, "     ");
  // A huge width is clamped to the room left before it is padded.
  EXPECT_EQ(FormatToBuffer(buffer, sizeof buffer, "%300000d", 1), 9u);
}

TEST_F(FormatEngine, HeapEntryPoints) {
  EXPECT_EQ(FormatString("%s=%d", "key", 7), "key=7");
  EXPECT_EQ(FormatString("%s", ""), "");
  EXPECT_EQ(FormatString("%c", 0), std::string(1, '\0'));

  // Short texts take the stack and long ones the heap: the same text either way.
  for (size_t length : {254u, 255u, 256u, 257u, 5000u}) {
    std::string text(length, 'q');
    text.back() = '!';
    EXPECT_EQ(FormatString("%s", text.c_str()), text) << length;
    EXPECT_EQ(FormatString("%*d|%s", static_cast<int>(length), 5, "x"), std::string(length - 1, ' ') + "5|x")
        << length;
  }

  std::string big(2 << 20, 'q');
  EXPECT_EQ(FormatString("%s", big.c_str()), big.substr(0, HeapSink::kLimit));

  testing::internal::CaptureStdout();
  PrintFormatted("%d apples", 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 apples");
}

std::string_view BufferOrString(char* buffer, size_t size, std::string* spill, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string_view text = VFormatToBufferOrString(buffer, size, spill, format, args);
  va_end(args);
  return text;
}

TEST_F(FormatEngine, BufferOrStringSpillsOnlyWhenTheTextOutgrowsTheBuffer) {
  char buffer[8];
  std::string spill = "untouched";
  std::string_view text = BufferOrString(buffer, sizeof buffer, &spill, "%s", "123456");
  EXPECT_EQ(text.data(), buffer);
  EXPECT_EQ(text, "123456");
  EXPECT_STREQ(buffer, "123456");
  EXPECT_EQ(spill, "untouched");

  // A text that fills the buffer to its NUL stays there.
  text = BufferOrString(buffer, sizeof buffer, &spill, "%s%s", "1234", "567");
  EXPECT_EQ(text.data(), buffer);
  EXPECT_STREQ(buffer, "1234567");
  EXPECT_EQ(spill, "untouched");

  // One byte more and the whole text is in the spill, the part that had gone
  // into the buffer included, whichever conversion crosses the end.
  for (const char* whole : {"12345678", "1234|5678", "1234567|8"}) {
    const char* bar = strchr(whole, '|');
    const std::string head = bar ? std::string(whole, bar) : whole;
    const std::string tail = bar ? std::string(bar + 1) : "";
    text = BufferOrString(buffer, sizeof buffer, &spill, "%s%d%s", head.c_str(), 0, tail.c_str());
    EXPECT_EQ(text.data(), spill.data()) << whole;
    EXPECT_EQ(text, head + "0" + tail);
    EXPECT_EQ(spill.size(), text.size());
  }
  // The engine's cap holds on the spilled way too.
  const std::string big(HeapSink::kLimit + 10, 'b');
  text = BufferOrString(buffer, sizeof buffer, &spill, "%s", big.c_str());
  EXPECT_EQ(text, big.substr(0, HeapSink::kLimit));
}

// Room kept in front of the text and after it, in the caller's buffer and,
// once the text outgrows it, in the sink's string.
TEST_F(FormatEngine, SpillingSinkKeepsTheRoomAroundTheTextWhereverItIs) {
  struct Case {
    size_t length;
    bool spilled;
  };
  constexpr size_t kFront = 5;
  constexpr size_t kBack = 2;
  char buffer[kFront + 10 + kBack];
  for (const Case& c : std::vector<Case>{{0, false}, {9, false}, {10, false}, {11, true}, {1000, true}}) {
    memset(buffer, '#', sizeof buffer);
    SpillingSink sink(buffer, sizeof buffer, kFront, kBack, HeapSink::kLimit);
    const std::string text(c.length, 't');
    // In two pieces, so that the one that crosses the end finds part of the
    // text in the buffer already.
    FormatToSink(sink, "%.*s", static_cast<int>(c.length / 2), text.c_str());
    FormatToSink(sink, "%s", text.c_str() + c.length / 2);
    char* start = sink.Finish();
    ASSERT_EQ(sink.spilled(), c.spilled) << c.length;
    ASSERT_EQ(sink.position(), c.length);
    EXPECT_EQ(std::string(start, c.length), text) << c.length;
    memset(start - kFront, 'f', kFront);
    memset(start + c.length, 'b', kBack);
    if (c.spilled) {
      EXPECT_EQ(buffer[kFront + 10], '#') << "the back room of the buffer is not for the text";
      EXPECT_EQ(sink.TakeSpill(), std::string(kFront, 'f') + text + std::string(kBack, 'b'));
    } else {
      EXPECT_EQ(std::string(buffer, kFront + c.length + kBack),
                std::string(kFront, 'f') + text + std::string(kBack, 'b'));
    }
  }
}

TEST_F(FormatEngine, HeapSinkStopsAtItsLimit) {
  HeapSink sink(5);
  sink.PutString("abc", 3, -1, 0);
  sink.PutString("defg", 4, -1, 0);
  EXPECT_EQ(sink.position(), 5u);
  EXPECT_EQ(sink.Finish(), "abcde");
  EXPECT_EQ(sink.Finish(), "");
}

// Two texts match when each conversion is written the same, in the same
// order; "%%" takes no argument and does not count.
TEST(SameFormatConversions, ComparesEveryConversionAsWritten) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"", "no conversion", true},
      {"%d of %s", "%d von %s", true},
      {"%% %d", "%d %%", true},
      {"%-5.2Lu%*d%.*s", "x%-5.2Lu y%*d z%.*s", true},
      {"%d %s", "%s %d", false},
      {"%d", "%i", false},
      {"%d", "%5d", false},
      {"%d", "%*d", false},
      {"%s", "%.*s", false},
      {"%d", "%Ld", false},
      {"%d", "%ld", false},
      {"%s", "%s %s", false},
      // A "%" at the end reads nothing, but is no plain text either.
      {"", "50%", false},
      {"", "100% sure", false},
      {"%d", "%d%", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFormatConversions(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(SameFormatConversions(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

std::string FormatEngineFatalReport() {
  return "\nassert failed base/strfmt.cc:[0-9]+ \\(50397186\\)\n";
}

TEST(FormatEngineDeathTest, RefusedConversionsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_DFL);
        F("%B");
      },
      testing::KilledBySignal(SIGINT), FormatEngineFatalReport());
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_DFL);
        F("%D");
      },
      testing::KilledBySignal(SIGINT), FormatEngineFatalReport());
}

TEST(FormatEngineDeathTest, PaddingRunOf250000IsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(F("%249999d", 1).size(), 249999u);
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_DFL);
        F("%250001d", 1);
      },
      testing::KilledBySignal(SIGINT), FormatEngineFatalReport());
}

}  // namespace

}  // namespace zuza
