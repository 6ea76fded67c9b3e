#include "codec/magnet_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

// Bytes 0x10 to 0x23, in the link's two spellings (Base32 written by hand
// from RFC 4648's alphabet).
constexpr std::array<uint8_t, 20> kHash = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                           0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23};
const std::string kHex = "101112131415161718191A1B1C1D1E1F20212223";
const std::string kBase32 = "CAIREEYUCULBOGAZDINRYHI6D4QCCIRD";

TEST(FormatHash20, FortyUpperCaseDigits) {
  EXPECT_EQ(FormatHash20(kHash), kHex);
}

TEST(BuildMagnetLink, EncodesEveryValueInOrder) {
  const Strings trackers = {"udp://t.example:80/announce", "http://u"};
  const Strings seeds = {"http://s/a b"};
  const std::string link = "magnet:?xt=urn:btih:" + kHex + "&dn=my%20file%26.txt" +
                           "&tr=udp%3a//t.example%3a80/announce&tr=http%3a//u&ws=http%3a//s/a%20b";
  EXPECT_EQ(BuildMagnetLink(kHash, "my file&.txt", trackers, seeds, 1000), link);

  std::optional<MagnetLink> parsed = ParseMagnetLink(link);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->info_hash, kHash);
  EXPECT_EQ(parsed->display_name, "my file&.txt");
  EXPECT_EQ(parsed->trackers, trackers);
  EXPECT_EQ(parsed->web_seeds, seeds);
  EXPECT_EQ(parsed->partial_hash_length, std::nullopt);
}

TEST(BuildMagnetLink, CutAtTheLimit) {
  const Strings trackers = {"udp://t"};
  const std::string whole = BuildMagnetLink(kHash, "n", trackers, {}, 1000);
  for (size_t limit : {size_t{0}, size_t{19}})
    EXPECT_EQ(BuildMagnetLink(kHash, "n", trackers, {}, limit), "");
  EXPECT_EQ(BuildMagnetLink(kHash, "n", trackers, {}, 20), "magnet:?xt=urn:btih:");
  // A cut may fall inside an escape: the text is a prefix of the whole link.
  for (size_t limit = 20; limit <= whole.size(); ++limit)
    EXPECT_EQ(BuildMagnetLink(kHash, "n", trackers, {}, limit), whole.substr(0, limit)) << limit;
}

TEST(ParseMagnetLink, HashForms) {
  struct Case {
    std::string link;
    bool ok;
  } cases[] = {
      {"magnet:?xt=urn:btih:" + kHex, true},
      {"MAGNET:?XT=URN:BTIH:" + kHex, true},  // key and prefixes in any case
      {"magnet:?xt=urn:btih:" + kBase32, true},
      {"magnet:?xt=urn:btih:" + std::string("caireeyuculbogazdinryhi6d4qccird"), true},
      {"magnet:?xt.1=urn:btih:" + kHex, true},         // keys count by their prefix
      {"magnet:?dn=x&xt=urn%3Abtih%3A" + kHex, true},  // decoded before it is read
      {"magnet:?xt=urn:btih:" + kHex.substr(0, 39), false},
      {"magnet:?xt=urn:btih:" + kHex + "0", false},
      {"magnet:?xt=urn:btih:" + kHex.substr(0, 39) + "G", false},  // strict hexadecimal
      {"magnet:?xt=urn:btih:" + kBase32.substr(0, 31) + "1", false},
      {"magnet:?xt=urn:sha1:" + kHex, false},
      {"magnet:?xt" + kHex, false},
      {"magnet:?dn=only+a+name", false},
      {"magnet:", false},
      {"magne", false},
      {"http://x/?xt=urn:btih:" + kHex, false},
      // Each hash read decides anew; a length that decodes nothing does not.
      {"magnet:?xt=urn:btih:" + kHex + "&xt=urn:btih:" + kHex.substr(0, 39) + "G", false},
      {"magnet:?xt=urn:btih:" + kHex + "&xt=urn:btih:abc", true},
  };
  for (const Case& c : cases) {
    std::optional<MagnetLink> parsed = ParseMagnetLink(c.link);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.link;
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->info_hash, kHash) << c.link;
    }
  }
}

TEST(ParseMagnetLink, PartialHashes) {
  std::optional<MagnetLink> parsed = ParseMagnetLink("magnet:?pt=urn:btih:A1B2C3");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->partial_hash_length, 3u);
  EXPECT_EQ(parsed->info_hash[0], 0xA1);
  EXPECT_EQ(parsed->info_hash[2], 0xC3);
  EXPECT_EQ(parsed->info_hash[3], 0);

  parsed = ParseMagnetLink("magnet:?pt=urn:btih:" + kHex);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->info_hash, kHash);
  EXPECT_EQ(parsed->partial_hash_length, 20u);

  // More than the hash holds, an odd count or a stray character: no hash.
  for (const std::string& tail : {kHex + "24", std::string(4000, 'A'), std::string("ABC"), std::string("AZ")})
    EXPECT_FALSE(ParseMagnetLink("magnet:?pt=urn:btih:" + tail)) << tail.substr(0, 50);
}

TEST(ParseMagnetLink, OtherParameters) {
  const std::string hash = "xt=urn:btih:" + kHex;
  std::optional<MagnetLink> parsed = ParseMagnetLink("magnet:?dn=first&" + hash +
                                                     "&tr=a&TR=b&ws=w%2F1&dn=second&fl=f&x.pe=1.2.3.4"
                                                     "&tr&dn&ws=&dn=cut%00after");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->display_name, "cut");            // the last one, up to a decoded NUL
  EXPECT_EQ(parsed->trackers, (Strings{"a", "b"}));  // a key without a value adds nothing
  EXPECT_EQ(parsed->web_seeds, (Strings{"w/1", ""}));
  EXPECT_EQ(parsed->fl, "f");

  parsed = ParseMagnetLink("magnet:?" + hash);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->display_name, std::nullopt);
  EXPECT_EQ(parsed->fl, std::nullopt);
  EXPECT_TRUE(parsed->trackers.empty());
}

TEST(ParseMagnetLink, LongLinksAreRefusedUnread) {
  const std::string link = "magnet:?xt=urn:btih:" + kHex + "&dn=";
  const std::string below = link + std::string(kMaxMagnetLinkLength - 1 - link.size(), 'n');
  ASSERT_TRUE(ParseMagnetLink(below));
  EXPECT_EQ(ParseMagnetLink(below)->display_name->size(), below.size() - link.size());
  EXPECT_FALSE(ParseMagnetLink(below + "n"));
}

}  // namespace

}  // namespace zuza
