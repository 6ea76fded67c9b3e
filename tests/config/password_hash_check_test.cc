#include "config/password_hash_check.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zuza {

namespace {

struct HashCase {
  const char* hash;
  bool accepted;
  // crypt(3) takes well under a tenth of a second on it, or refuses it at
  // once, so the test can ask crypt(3) for its verdict too.
  bool cheap;
};

const HashCase kHashCases[] = {
    // bcrypt: two digits of cost, 22 characters of salt, anything after.
    {"$2b$04$abcdefghijklmnopqrstuu", true, true},
    {"$2a$05$abcdefghijklmnopqrstuu", true, true},
    {"$2y$05$abcdefghijklmnopqrstuu", true, true},
    {"$2x$05$abcdefghijklmnopqrstuu", true, true},
    {"$2b$04$abcdefghijklmnopqrstuuextra", true, true},
    {"$2b$04$abcdefghijklmnopqrstu", false, true},
    {"$2b$04$abcdefghijklmnopqrst$u", false, true},
    {"$2b$03$abcdefghijklmnopqrstuu", false, true},
    {"$2b$4$abcdefghijklmnopqrstuu", false, true},
    {"$2b$4a$abcdefghijklmnopqrstuu", false, true},
    {"$2c$05$abcdefghijklmnopqrstuu", false, true},
    {"$2b$", false, true},
    {"$2b$12$abcdefghijklmnopqrstuu", true, false},
    {"$2b$13$abcdefghijklmnopqrstuu", false, false},
    {"$2b$31$abcdefghijklmnopqrstuu", false, false},

    // sha-crypt: "rounds=" (no leading zero, 1000 and above), any salt.
    {"$6$saltsalt$abc", true, true},
    {"$6$rounds=1000$s$", true, true},
    {"$6$rounds=1000$", true, true},
    {"$6$ROUNDS=1000$s", true, true},
    {"$6$salt", true, true},
    {"$6$", true, true},
    {"$5$sa~lt$", true, true},
    {"$6$rounds=999$s", false, true},
    {"$6$rounds=01000$s", false, true},
    {"$6$rounds=+1000$s", false, true},
    {"$6$rounds=1000", false, true},
    {"$6$rounds=1000x$s", false, true},
    {"$6$rounds=$x$", false, true},
    {"$6$salt$abc:def", false, true},
    {"$6", false, true},
    {"$6$rounds=1000000$salt$", true, false},
    {"$6$rounds=1000001$salt$", false, false},
    {"$5$rounds=999999999$x$", false, false},
    {"$5$rounds=99999999999999999999999$x$", false, false},

    // sha1crypt: rounds as strtoul reads them, a salt that is not empty.
    {"$sha1$1000$saltsalt$", true, true},
    {"$sha1$0$s$", true, true},
    {"$sha1$$s$", true, true},
    {"$sha1$+100$s$", true, true},
    {"$sha1$0100$s$", true, true},
    {"$sha1$100$s$t,u", true, true},
    {"$sha1$100", false, true},
    {"$sha1$100$", false, true},
    {"$sha1$100$$", false, true},
    {"$sha1$100x$s$", false, true},
    {"$sha1$100$s,$", false, true},
    {"$sha1$300000$saltsalt$", true, false},
    {"$sha1$300001$saltsalt$", false, false},

    // SunMD5: "$" or ",", optional "rounds=" (no leading zero, 1 and above).
    {"$md5$", true, true},
    {"$md5$s", true, true},
    {"$md5,s$", true, true},
    {"$md5,rounds=10$", true, true},
    {"$md5$rounds=10$s$", true, true},
    {"$md5,rounds=1000$saltsalt$", true, true},
    {"$md5", false, true},
    {"$md5x", false, true},
    {"$md5,rounds=0$s$", false, true},
    {"$md5,rounds=010$s$", false, true},
    {"$md5,rounds=10", false, true},
    {"$md5,rounds=10,x$s", false, true},
    {"$md5$s,t$", false, true},
    {"$md5,rounds=150000$saltsalt$", true, false},
    {"$md5,rounds=150001$saltsalt$", false, false},

    // BSDi: four characters of count, four of salt.
    {"_J9..salt", true, true},
    {"_....salt", true, true},
    {"_J9..salt$", true, true},
    {"_J9..sal", false, true},
    {"_~9..salt", false, true},
    {"_J9..sa~t", false, true},
    {"_.7o1salt", true, false},  // 1000000
    {"_/7o1salt", false, false},
    {"_zzzzsalt", false, false},

    // DES, md5crypt and NT: fixed costs.
    {"ab", true, true},
    {"a.", true, true},
    {"abcdefghijklm", true, true},
    {"$1$salt$", true, true},
    {"$1$", true, true},
    {"$3$", true, true},
    {"a", false, true},
    {"a$", false, true},
    {"$3", false, true},

    // yescrypt and gost-yescrypt: flavour, log2 N, r, optional parameters,
    // then a salt that decodes exactly.
    {"$y$j9T$saltsalt$", true, true},
    {"$y$j9T$", true, true},
    {"$y$j9T$salt", true, true},
    {"$y$j9T$salt$x", true, true},
    {"$y$j9T$salt..$", true, true},
    {"$y$j9T$salt0/$", true, true},
    {"$y$j9T$salt...E$", true, true},
    {"$y$j0.$salt$", true, true},
    {"$y$.0.$salt$", true, true},
    {"$y$/0.$salt$", true, true},
    {"$y$j9T/.$salt$", true, true},
    {"$y$j9TE.$salt$", true, true},
    {"$gy$j9T$salt$", true, true},
    {"$y$", false, true},
    {"$y$j9T", false, true},
    {"$y$j$", false, true},
    {"$y$..$x$", false, true},
    {"$y$j..$salt$", false, true},
    {"$y$...$salt$", false, true},
    {"$y$k9T$salt$", false, true},
    {"$y$j9T.$salt$", false, true},
    {"$y$j9T0.$salt$", false, true},
    {"$y$j9T2.$salt$", false, true},
    {"$y$j9T6..$salt$", false, true},
    {"$y$j9T/..$salt$", false, true},
    {"$y$j9T$s$", false, true},
    {"$y$j9T$sal$", false, true},
    {"$y$j9T$salt.$", false, true},
    {"$y$j9T$salt..E$", false, true},
    {"$y$j9T$sa~t$", false, true},
    {"$y$j9T$sa$lt$x", false, true},
    {"$y$jAT$salt$", true, false},     // N 2^13, r 32: 32 MiB
    {"$y$jBT$salt$", false, false},    // 64 MiB
    {"$y$j9T/0$salt$", false, false},  // t 3
    {"$y$jJ5$saltsalt$", false, false},
    {"$gy$jJ5$saltsalt$", false, false},

    // scrypt: one character of log2 N, five each of r and p, then the salt.
    {"$7$9U..../....salt$", true, true},
    {"$7$9U..../....", true, true},
    {"$7$0U..../....s", true, true},
    {"$7$9U..../....s$t$u", true, true},
    {"$7$9U..../...", false, true},
    {"$7$/U..../....s", false, true},
    {"$7$9.........s", false, true},
    {"$7$9U.........s", false, true},
    {"$7$9U..../....s,t", false, true},
    {"$7$9zzzzz/....s", false, true},
    {"$7$BU..../....salt$", true, false},  // 32 MiB
    {"$7$CU..../....salt$", false, false},
    {"$7$I/..../....salt$", false, false},

    // No method.
    {"", false, true},
    {"*", false, true},
    {"not a hash", false, true},
    {"$9$salt$", false, true},
};

class PasswordHashTest : public testing::TestWithParam<HashCase> {};

TEST_P(PasswordHashTest, Verdict) {
  const HashCase& c = GetParam();
  EXPECT_EQ(IsAcceptablePasswordHash(c.hash), c.accepted) << c.hash;
}

// Where it costs nothing, crypt(3) itself says whether the form works.
TEST_P(PasswordHashTest, AgreesWithCrypt) {
  const HashCase& c = GetParam();
  if (!c.cheap) return;
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r("", c.hash, data.get());
  EXPECT_EQ(hash && hash[0] != '*', c.accepted) << c.hash;
}

INSTANTIATE_TEST_SUITE_P(PasswordHash, PasswordHashTest, testing::ValuesIn(kHashCases));

TEST(PasswordHash, SettingsLibcryptMakesAtItsDefaultCosts) {
  for (const char* prefix :
       {"$2b$", "$2a$", "$2y$", "$5$", "$6$", "$y$", "$gy$", "$sha1$", "$md5", "_", "$1$", "$3$", ""}) {
    const char* setting = crypt_gensalt(prefix, 0, nullptr, 0);
    ASSERT_TRUE(setting) << prefix;
    EXPECT_TRUE(IsAcceptablePasswordHash(setting)) << setting;
  }
}

TEST(PasswordHash, ANulByteEndsNoHash) {
  EXPECT_FALSE(IsAcceptablePasswordHash(std::string("$6$salt\0x", 9)));
}

}  // namespace

}  // namespace zuza
