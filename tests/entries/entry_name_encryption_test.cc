#include "entries/entry_name_encryption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64.h"
#include "entries/entry_vectors.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

class NameEncryptionTest : public ::testing::Test {
 protected:
  std::shared_ptr<VavoSecret> secret_ = KeyOfSecret("D")->GetSecret();
  std::map<std::string, std::string> vectors_ = LoadEntryVectors();
};

std::vector<std::string> EncryptChain(const std::vector<std::string>& names, const VavoSecret& secret) {
  std::vector<std::string> texts;
  ByteVector iv;
  for (const std::string& name : names) texts.push_back(EncryptPathComponent(name, secret, iv));
  return texts;
}

std::vector<std::string> DecryptChain(const std::vector<std::string>& texts, const VavoSecret& secret) {
  std::vector<std::string> names;
  ByteVector iv;
  for (const std::string& text : texts) names.push_back(DecryptPathComponent(text, secret, iv));
  return names;
}

TEST_F(NameEncryptionTest, APathEnciphersToTheVectorsAndBack) {
  const std::vector<std::string> names = {"Documents", "Q3 report.pdf", "\xc3\xa9t\xc3\xa9 \xe2\x98\x83"};
  const std::vector<std::string> expected = {vectors_["name.chain.0"], vectors_["name.chain.1"],
                                             vectors_["name.chain.2"]};
  EXPECT_EQ(EncryptChain(names, *secret_), expected);
  EXPECT_EQ(DecryptChain(expected, *secret_), names);
}

TEST_F(NameEncryptionTest, ASixteenByteNameGetsAWholeBlockOfPadding) {
  ByteVector iv;
  std::string text = EncryptPathComponent("0123456789abcdef", *secret_, iv);
  // Nonce (8) and two blocks: 40 bytes, 64 Base32 characters.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text, vectors_["name.sixteen"]);
  ByteVector fresh;
  EXPECT_EQ(DecryptPathComponent(text, *secret_, fresh), "0123456789abcdef");
  EXPECT_EQ(fresh, iv);
}

TEST_F(NameEncryptionTest, ANameDependsOnTheNamesBeforeIt) {
  std::vector<std::string> texts = EncryptChain({"a", "b"}, *secret_);
  EXPECT_NE(EncryptChain({"x", "b"}, *secret_)[1], texts[1]);
  // Out of its chain the second name does not decipher to itself.
  ByteVector fresh;
  EXPECT_NE(DecryptPathComponent(texts[1], *secret_, fresh), "b");
}

TEST_F(NameEncryptionTest, UnreadableTextsGiveNoName) {
  ByteVector iv;
  std::string with_zero = EncryptPathComponent(std::string("a\0b", 3), *secret_, iv);
  ByteVector damaged = *Base32Decode(EncryptChain({"name"}, *secret_)[0]);
  damaged.back() ^= 0x01;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not Base32", "!!!!"},
      {"8 bytes at a chain start", Base32Encode(ByteVector(8, 1))},
      {"ciphertext not a whole block", Base32Encode(ByteVector(8 + 15, 1))},
      {"a damaged block (bad padding)", Base32Encode(damaged)},
      {"a zero byte in the name", with_zero},
  };
  for (const auto& c : cases) {
    ByteVector fresh;
    EXPECT_EQ(DecryptPathComponent(c.text, *secret_, fresh), "") << c.what;
  }
}

TEST_F(NameEncryptionTest, ASecretWithoutContentKeyEnciphersNothing) {
  for (const char* name : {"F", "G"}) {
    std::shared_ptr<VavoSecret> secret = KeyOfSecret(name)->GetSecret();
    ByteVector iv;
    EXPECT_EQ(EncryptPathComponent("a", *secret, iv), "") << name;
    EXPECT_EQ(DecryptPathComponent(vectors_["name.chain.0"], *secret, iv), "") << name;
  }
}

}  // namespace

}  // namespace zuza
