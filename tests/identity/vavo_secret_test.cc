#include "identity/vavo_secret.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "crypto/test_hex.h"
#include "identity/secret_derivations.h"
#include "identity/vavo_secret_v3.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/syscall_filter.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

const ByteVector kMessage = FromText(kSignedMessage);

ByteVector Joined(const ByteVector& a, const ByteVector& b) {
  ByteVector joined = a;
  joined.Append(b.data(), b.size());
  return joined;
}

// What a read-only text encodes: the share key, and for version 3 the content
// key after it; encryption secrets have none.
ByteVector ExpectedReadOnlyKey(const SecretDerivation& row) {
  if (row.type == "encryption") return {};
  return Joined(row.shareKey, row.contentKey);
}

TEST(VavoSecret, DerivesTheIndependentlyComputedValues) {
  ASSERT_GE(SecretDerivations().size(), 14u);
  for (const SecretDerivation& row : SecretDerivations()) {
    SCOPED_TRACE(row.name);
    CaptureLog log;
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(row.text);
    ASSERT_NE(secret, nullptr);
    EXPECT_STREQ(SecretTypeName(secret->GetType()), row.type.c_str());
    EXPECT_TRUE(secret->IsValid());
    EXPECT_EQ(secret->GetText(), row.text);
    EXPECT_EQ(secret->GetShareKey(), row.shareKey);
    EXPECT_EQ(secret->GetShareId(), row.shareId);
    EXPECT_EQ(secret->GetReadOnlyKey(), ExpectedReadOnlyKey(row));
    EXPECT_EQ(secret->GetEncryptionText(), row.encryptionText);
    EXPECT_EQ(secret->SupportsEncryption(), !row.encryptionText.empty());
    EXPECT_EQ(secret->HasContentKey(), !row.contentKey.empty());
    EXPECT_EQ(secret->GetContentKey(), row.contentKey);
    EXPECT_EQ(secret->IsMasterSecret(), row.name == "M");
    EXPECT_EQ(secret->IsInvite(), row.type == "invite");
    if (!row.readOnlyText.empty()) {
      EXPECT_EQ(secret->GetReadOnlyText(), row.readOnlyText);
    }
    if (!row.publicKey.empty()) {
      EXPECT_EQ(secret->GetPublicKey(), row.publicKey);
    }
    EXPECT_EQ(secret->CanSign(), !row.signature.empty());
    if (!row.signature.empty()) {
      EXPECT_EQ(secret->Sign(kMessage), row.signature);
      EXPECT_TRUE(secret->Verify(kMessage, row.signature));
    }
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(VavoSecret, ReadOnlyAndEncryptionTextsNameTheSameShare) {
  for (const SecretDerivation& row : SecretDerivations()) {
    if (row.type != "read_write") continue;
    SCOPED_TRACE(row.name);
    const std::shared_ptr<VavoSecret> readOnly = VavoSecret::Create(row.readOnlyText);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(readOnly->GetType(), SecretType::kReadOnly);
    EXPECT_EQ(readOnly->GetShareId(), row.shareId);
    EXPECT_EQ(readOnly->GetContentKey(), row.contentKey);
    if (row.encryptionText.empty()) continue;
    const std::shared_ptr<VavoSecret> encryption = VavoSecret::Create(row.encryptionText);
    ASSERT_NE(encryption, nullptr);
    EXPECT_EQ(encryption->GetType(), SecretType::kEncryption);
    EXPECT_EQ(encryption->GetShareId(), row.shareId);
    EXPECT_FALSE(encryption->HasContentKey());
  }
}

TEST(VavoSecret, GeneratedSecretsAndTheirReadOnlyForms) {
  struct Case {
    std::optional<std::string> (*generate)();
    char prefix;
    size_t length;
    size_t shareIdSize;
    char readOnlyPrefix;
    size_t readOnlyLength;
  };
  const Case cases[] = {
      {VavoSecret::GenerateReadWrite, 'A', 33, 20, 'B', 33},
      {VavoSecret::GenerateWithPrefixD, 'D', 33, 20, 'E', 59},
      {VavoSecret::GenerateWithPrefixM, 'M', 33, 20, 'E', 59},
      {VavoSecret::GenerateWithPrefixG, 'G', 53, 32, 'H', 53},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::optional<std::string> text = c.generate();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), c.length);
    EXPECT_EQ((*text)[0], c.prefix);
    EXPECT_NE(c.generate(), text);

    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*text);
    ASSERT_NE(secret, nullptr);
    EXPECT_TRUE(secret->IsReadWrite());
    EXPECT_TRUE(secret->CanSign());
    EXPECT_EQ(secret->IsMasterSecret(), c.prefix == 'M');
    EXPECT_EQ(secret->GetShareId().size(), c.shareIdSize);

    const std::string readOnlyText = secret->GetReadOnlyText();
    EXPECT_EQ(readOnlyText.size(), c.readOnlyLength);
    EXPECT_EQ(readOnlyText[0], c.readOnlyPrefix);
    const std::shared_ptr<VavoSecret> readOnly = VavoSecret::Create(readOnlyText);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(readOnly->GetType(), SecretType::kReadOnly);
    EXPECT_FALSE(readOnly->CanSign());
    EXPECT_EQ(readOnly->GetShareId(), secret->GetShareId());
    EXPECT_EQ(readOnly->GetReadOnlyKey(), secret->GetReadOnlyKey());
  }

  const std::optional<std::string> invite = VavoSecret::GenerateWithPrefixC();
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(invite->size(), 33u);
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*invite);
  ASSERT_NE(secret, nullptr);
  EXPECT_TRUE(secret->IsInvite());
  EXPECT_EQ(secret->GetShareId().size(), 20u);
}

// Read-write, read-only and encryption holders of one version-3 folder find
// each other; only the first two can read its data.
TEST(VavoSecret, VersionThreeHoldersShareOneShare) {
  const std::optional<std::string> text = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(text.has_value());
  const std::shared_ptr<VavoSecret> readWrite = VavoSecret::Create(*text);
  ASSERT_NE(readWrite, nullptr);
  const std::string readOnlyText = readWrite->GetReadOnlyText();
  const std::string encryptionText = readWrite->GetEncryptionText();
  EXPECT_EQ(readOnlyText.size(), 59u);
  EXPECT_EQ(encryptionText.size(), 33u);
  EXPECT_EQ(encryptionText[0], 'F');
  const std::shared_ptr<VavoSecret> readOnly = VavoSecret::Create(readOnlyText);
  const std::shared_ptr<VavoSecret> encryption = VavoSecret::Create(encryptionText);
  ASSERT_NE(readOnly, nullptr);
  ASSERT_NE(encryption, nullptr);

  EXPECT_EQ(readOnly->GetShareId(), readWrite->GetShareId());
  EXPECT_EQ(encryption->GetShareId(), readWrite->GetShareId());
  EXPECT_EQ(readOnly->GetEncryptionText(), encryptionText);
  EXPECT_EQ(encryption->GetEncryptionText(), encryptionText);
  EXPECT_TRUE(readWrite->HasContentKey());
  EXPECT_TRUE(readOnly->HasContentKey());
  EXPECT_FALSE(encryption->HasContentKey());
  EXPECT_EQ(readWrite->GetContentKey().size(), 16u);
  EXPECT_EQ(readOnly->GetContentKey(), readWrite->GetContentKey());
  EXPECT_TRUE(encryption->GetContentKey().empty());
  for (const auto& secret : {readWrite, readOnly, encryption}) EXPECT_TRUE(secret->SupportsEncryption());
}

TEST(VavoSecret, RefusesTextsThatAreNoSecret) {
  const std::string body32(32, 'Q');
  const std::string body52(52, 'Q');
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"v2 prefix, one character too many", "A" + body32 + "Q"},
      {"v2 text, a character outside Base32", "A" + body32.substr(1) + "!"},
      {"lower-case v2 prefix", "a" + body32},
      {"lower-case v1 read-only prefix", "r" + body32},
      {"unknown prefix", "X" + body32},
      {"v3 read-only prefix at 33 characters", "E" + body32},
      {"v3 read-write text outside Base32", "D" + body32.substr(1) + "#"},
      {"v3 encryption text outside Base32", "F" + body32.substr(1) + "!"},
      {"v4 text outside Base32 and Base64", "G" + body52.substr(1) + "!"},
      {"v1 invite outside Base32", std::string(15, 'Q') + "!"},
      {"v1 length between the forms", std::string(40, 'Q')},
      {"v1 Base64 of fewer than 10 bytes", "QUJD" + std::string(37, ' ')},
      {"v1 Base64 read-only mark and 4 bytes", "Uk9OTFkxMjM0" + std::string(29, ' ')},
      {"v1 Base64 outside its alphabet", std::string(41, '!')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    EXPECT_EQ(VavoSecret::Create(c.text), nullptr);
    const std::string magic = c.text.substr(0, 1);
    EXPECT_TRUE(log.Contains("Unable to create secret with magic " + magic + " of len " +
                             std::to_string(c.text.size())));
    EXPECT_EQ(log.Lines().size(), 1u);
  }
}

// Every text of 41 characters or more that Base64 reads is a version-1 key:
// a long text that is not Base32 falls through to it.
TEST(VavoSecret, LongTextsOutsideBase32AreVersionOneKeys) {
  const std::string text = "E" + std::string(57, 'Q') + "9";
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
  ASSERT_NE(secret, nullptr);
  EXPECT_TRUE(secret->IsReadWrite());
  EXPECT_FALSE(secret->CanSign());
  EXPECT_FALSE(secret->SupportsEncryption());
  EXPECT_EQ(secret->GetShareId().size(), 32u);
  EXPECT_EQ(secret->GetShareKey().size(), 44u);
}

// Either case after the prefix; "0", "1" and "8" read as O, L and B.
TEST(VavoSecret, ReadsBase32Leniently) {
  for (const SecretDerivation& row : SecretDerivations()) {
    if (row.name == "v1_base64" || row.name == "RONLY") continue;
    SCOPED_TRACE(row.name);
    const size_t prefix = row.name.rfind("v1", 0) == 0 ? 0 : 1;
    std::string text = row.text;
    for (size_t i = prefix; i < text.size(); ++i) {
      const char c = text[i];
      text[i] = c == 'O' ? '0' : c == 'L' ? '1' : c == 'B' ? '8' : static_cast<char>(std::tolower(c));
    }
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
    ASSERT_NE(secret, nullptr);
    EXPECT_STREQ(SecretTypeName(secret->GetType()), row.type.c_str());
    EXPECT_EQ(secret->GetShareId(), row.shareId);
  }
}

TEST(VavoSecret, SuffixIsKeptApartFromTheKey) {
  const SecretDerivation& d = FindDerivation("D");
  const struct {
    std::string given;
    std::string suffix;
  } cases[] = {
      {"@host.example:3000", "host.example:3000"},
      {"@", ""},
      {"@a@b", "a@b"},
      {std::string("@a\0b", 4), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(d.text + c.given);
    ASSERT_NE(secret, nullptr);
    const std::string tail = c.suffix.empty() ? "" : "@" + c.suffix;
    EXPECT_EQ(secret->HasNoSuffix(), c.suffix.empty());
    EXPECT_EQ(secret->GetShareId(), d.shareId);
    EXPECT_EQ(secret->GetText(), d.text + tail);
    EXPECT_EQ(secret->GetReadOnlyText(), d.readOnlyText + tail);
    EXPECT_EQ(secret->GetEncryptionText(), d.encryptionText + tail);
  }
}

// A read-only or encryption holder takes the folder's public key from a peer
// and then verifies what the read-write holder signed.
TEST(VavoSecret, HoldersVerifyOnceTheyAdoptThePublicKey) {
  const struct {
    const char* signer;
    std::string holder;
  } cases[] = {
      {"A", FindDerivation("B").text}, {"D", FindDerivation("E").text},
      {"D", FindDerivation("F").text}, {"M", FindDerivation("M").readOnlyText},
      {"G", FindDerivation("H").text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    const SecretDerivation& signerRow = FindDerivation(c.signer);
    const std::shared_ptr<VavoSecret> signer = VavoSecret::Create(signerRow.text);
    const std::shared_ptr<VavoSecret> holder = VavoSecret::Create(c.holder);
    ASSERT_NE(signer, nullptr);
    ASSERT_NE(holder, nullptr);
    const ByteVector signature = signer->Sign(kMessage);
    ASSERT_EQ(signature.size(), 64u);

    CaptureLog log;
    EXPECT_FALSE(holder->Verify(kMessage, signature));
    EXPECT_TRUE(log.Contains("assert failed"));
    log.Clear();
    // Another folder's key is refused quietly.
    const char* otherFolder = std::string(c.signer) == "G" ? "A" : "G";
    EXPECT_FALSE(holder->SetPublicKey(FindDerivation(otherFolder).publicKey));
    EXPECT_FALSE(holder->SetPublicKey(ByteVector(32, 7)));
    EXPECT_TRUE(holder->GetPublicKey().empty());
    EXPECT_TRUE(log.Lines().empty());

    ASSERT_TRUE(holder->SetPublicKey(signer->GetPublicKey()));
    EXPECT_EQ(holder->GetPublicKey(), signerRow.publicKey);
    EXPECT_TRUE(holder->Verify(kMessage, signature));
    ByteVector changed = kMessage;
    changed[0] ^= 1;
    EXPECT_FALSE(holder->Verify(changed, signature));
    EXPECT_FALSE(holder->Verify(kMessage, ByteVector(signature.begin(), signature.end() - 1)));
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_TRUE(holder->Sign(kMessage).empty());
    EXPECT_TRUE(log.Contains("assert failed"));
  }
}

TEST(VavoSecret, PublicKeyMisuseIsReported) {
  const ByteVector key = FindDerivation("A").publicKey;
  const struct {
    const char* secret;
    ByteVector key;
  } cases[] = {
      {"A", key},                                     // holds its own key
      {"G", FindDerivation("G").publicKey},           // the same
      {"B", ByteVector(key.begin(), key.end() - 1)},  // 31 bytes
      {"B", Joined(key, ByteVector(1, 0))},           // 33 bytes
      {"C", key},                                     // an invite holds none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    const SecretDerivation& row = FindDerivation(c.secret);
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(row.text);
    ASSERT_NE(secret, nullptr);
    CaptureLog log;
    EXPECT_FALSE(secret->SetPublicKey(c.key));
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("assert failed"));
    EXPECT_EQ(secret->GetPublicKey(), row.publicKey);
  }
}

TEST(VavoSecret, VersionOneSignsNothingAndAcceptsEverything) {
  for (const char* name : {"v1", "R", "v1_invite", "v1_base64"}) {
    SCOPED_TRACE(name);
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(FindDerivation(name).text);
    ASSERT_NE(secret, nullptr);
    CaptureLog log;
    EXPECT_FALSE(secret->CanSign());
    EXPECT_TRUE(secret->Sign(kMessage).empty());
    EXPECT_TRUE(secret->Verify(kMessage, ByteVector(64, 0)));
    EXPECT_TRUE(secret->SetPublicKey(ByteVector(32, 1)));
    EXPECT_TRUE(secret->GetPublicKey().empty());
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(VavoSecret, VersionTwoBecomesReadOnlyInPlace) {
  const SecretDerivation& a = FindDerivation("A");
  const SecretDerivation& b = FindDerivation("B");
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(a.text + "@host");
  ASSERT_NE(secret, nullptr);
  ASSERT_TRUE(secret->MakeReadOnly());
  EXPECT_EQ(secret->GetType(), SecretType::kReadOnly);
  EXPECT_EQ(secret->GetText(), b.text + "@host");
  EXPECT_EQ(secret->GetReadOnlyText(), b.text + "@host");
  EXPECT_EQ(secret->GetShareId(), a.shareId);
  EXPECT_EQ(secret->GetPublicKey(), a.publicKey);
  EXPECT_FALSE(secret->CanSign());
  EXPECT_TRUE(secret->Verify(kMessage, a.signature));

  CaptureLog log;
  EXPECT_TRUE(secret->Sign(kMessage).empty());
  EXPECT_FALSE(secret->MakeReadOnly());
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(VavoSecret, OnlyVersionTwoReadWriteSecretsBecomeReadOnly) {
  for (const char* name : {"B", "v1", "D", "G"}) {
    SCOPED_TRACE(name);
    const SecretDerivation& row = FindDerivation(name);
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(row.text);
    ASSERT_NE(secret, nullptr);
    CaptureLog log;
    EXPECT_FALSE(secret->MakeReadOnly());
    EXPECT_TRUE(log.Contains("assert failed"));
    EXPECT_STREQ(SecretTypeName(secret->GetType()), row.type.c_str());
    EXPECT_EQ(secret->GetText(), row.text);
  }
}

TEST(VavoSecret, ReadOnlyVersionTwoTakesOverTheReadWriteSecret) {
  const SecretDerivation& a = FindDerivation("A");
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(FindDerivation("B").text);
  const std::shared_ptr<VavoSecret> readWrite = VavoSecret::Create(a.text + "@host");
  ASSERT_NE(secret, nullptr);
  ASSERT_NE(readWrite, nullptr);
  ASSERT_TRUE(secret->ReplaceFrom(readWrite.get()));
  EXPECT_TRUE(secret->IsReadWrite());
  EXPECT_EQ(secret->GetText(), a.text + "@host");
  EXPECT_EQ(secret->GetPublicKey(), a.publicKey);
  EXPECT_EQ(secret->Sign(kMessage), a.signature);
}

TEST(VavoSecret, ReplacingKeepsThePublicKeyTheOtherLacks) {
  const SecretDerivation& b = FindDerivation("B");
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(b.text);
  const std::shared_ptr<VavoSecret> other = VavoSecret::Create(b.text + "@elsewhere");
  ASSERT_NE(secret, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(secret->SetPublicKey(FindDerivation("A").publicKey));
  ASSERT_TRUE(secret->ReplaceFrom(other.get()));
  EXPECT_EQ(secret->GetText(), b.text + "@elsewhere");
  EXPECT_EQ(secret->GetPublicKey(), FindDerivation("A").publicKey);
}

TEST(VavoSecret, ReplacingRefusesForeignSecrets) {
  const SecretDerivation& b = FindDerivation("B");
  const std::optional<std::string> otherFolder = VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(otherFolder.has_value());
  const std::shared_ptr<VavoSecret> foreign[] = {nullptr, VavoSecret::Create(*otherFolder),
                                                 VavoSecret::Create(FindDerivation("C").text),
                                                 VavoSecret::Create(FindDerivation("D").text)};
  for (const std::shared_ptr<VavoSecret>& other : foreign) {
    SCOPED_TRACE(other ? other->GetText() : "null");
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(b.text);
    ASSERT_NE(secret, nullptr);
    CaptureLog log;
    EXPECT_FALSE(secret->ReplaceFrom(other.get()));
    EXPECT_TRUE(log.Contains("assert failed"));
    EXPECT_EQ(secret->GetText(), b.text);
    EXPECT_EQ(secret->GetType(), SecretType::kReadOnly);
  }
  // Only version 2 replaces at all.
  const std::shared_ptr<VavoSecret> readWrite = VavoSecret::Create(FindDerivation("D").text);
  const std::shared_ptr<VavoSecret> readOnly = VavoSecret::Create(FindDerivation("E").text);
  CaptureLog log;
  EXPECT_FALSE(readOnly->ReplaceFrom(readWrite.get()));
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_FALSE(readOnly->IsReadWrite());
}

TEST(VavoSecret, HashersFollowTheVersion) {
  for (const SecretDerivation& row : SecretDerivations()) {
    SCOPED_TRACE(row.name);
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(row.text);
    ASSERT_NE(secret, nullptr);
    const int folderDigest = row.name == "G" || row.name == "H" ? 32 : 20;
    const HashProvider& provider = *secret;
    for (const auto& hasher :
         {provider.NewTreeHasher(), provider.NewHavePiecesHasher(), provider.NewPieceHasher(),
          provider.NewMetadataHasher(), provider.NewInfoHasher(), provider.NewKeyHasher()}) {
      EXPECT_EQ(hasher->DigestSize(), folderDigest);
      EXPECT_EQ(hasher->Update(kMessage).Final().size(), static_cast<size_t>(folderDigest));
    }
    EXPECT_EQ(provider.NewSha1Hasher()->Update(kMessage).Final(), CreateSha1Hash()->Update(kMessage).Final());
  }
}

// A read-only text with skipped characters decodes short. The share survives
// while the encryption secret is whole; the content key only at full length.
TEST(VavoSecret, DamagedVersionThreeReadOnlyTexts) {
  const SecretDerivation& e = FindDerivation("E");
  std::string shorter = e.text;
  shorter.back() = '-';
  const VavoSecret_v3 secret(shorter);
  ASSERT_TRUE(secret.IsValid());
  EXPECT_EQ(secret.GetType(), SecretType::kReadOnly);
  EXPECT_EQ(secret.GetShareId(), e.shareId);
  EXPECT_FALSE(secret.HasContentKey());
  EXPECT_TRUE(secret.GetContentKey().empty());

  std::string tooShort = e.text.substr(0, 30) + std::string(29, ' ');
  EXPECT_FALSE(VavoSecret_v3(tooShort).IsValid());
}

// Without the random source there are no secrets rather than weak ones.
TEST(VavoSecret, GeneratorsGiveNothingWithoutTheRandomSource) {
  const int status = RunInChild(
      ".",
      [](void*) {
        if (!FailSystemCall(SYS_getrandom, ENOSYS)) return kCannotDropPrivileges;
        int failed = 0;
        for (auto generate :
             {VavoSecret::GenerateReadWrite, VavoSecret::GenerateWithPrefixD, VavoSecret::GenerateWithPrefixG,
              VavoSecret::GenerateWithPrefixM, VavoSecret::GenerateWithPrefixC}) {
          failed += !generate().has_value();
        }
        return failed == 5 ? 0 : 1;
      },
      nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
}

TEST(VavoSecret, ShortKeyIdsAndTypeNames) {
  const struct {
    ByteVector bytes;
    const char* text;
  } ids[] = {{FromHex("abcd"), "ABCD"}, {FromHex("ff0102"), "0102"}, {FromHex("07"), "0000"}, {{}, "0000"}};
  for (const auto& c : ids) EXPECT_EQ(FormatShortKeyId(c.bytes), c.text);

  const struct {
    SecretType type;
    const char* name;
  } types[] = {{SecretType::kInvalid, "invalid"},
               {SecretType::kReadWrite, "read_write"},
               {SecretType::kReadOnly, "read_only"},
               {SecretType::kInvite, "invite"},
               {SecretType::kEncryption, "encryption"}};
  for (const auto& c : types) EXPECT_STREQ(SecretTypeName(c.type), c.name);
}

}  // namespace

}  // namespace zuza
