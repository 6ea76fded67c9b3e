#include "identity/unmanaged_folder_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "identity/file_entry_double.h"
#include "identity/secret_derivations.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/test_now.h"

namespace zuza {

namespace {

struct KeyPair {
  std::shared_ptr<FolderKey> read_write;
  std::shared_ptr<FolderKey> read_only;
};

// The read-only key of the folder, holding the folder's public key as a
// peer would have supplied it.
KeyPair KeysOf(const char* read_write_name) {
  std::shared_ptr<FolderKey> read_write = UnmanagedFolderKey::Create(FindDerivation(read_write_name).text);
  EXPECT_NE(read_write, nullptr);
  BencodedDict saved;
  saved.SetText("secret", read_write->GetSecret()->GetReadOnlyText());
  saved.SetBytes("pub_key", FindDerivation(read_write_name).publicKey);
  std::shared_ptr<FolderKey> read_only = FolderKey::Load(nullptr, saved);
  EXPECT_NE(read_only, nullptr);
  EXPECT_FALSE(read_only->CanWrite());
  return {read_write, read_only};
}

TEST(UnmanagedFolderKey, ASignatureVerifiesWithTheFolderReadOnlyKeyUntilTheEntryChanges) {
  for (const char* name : {"A", "D", "G"}) {
    SCOPED_TRACE(name);
    FakeClock clock;
    CachedWallClockSeconds = kNow;
    KeyPair keys = KeysOf(name);
    FileEntryDouble entry;

    ASSERT_TRUE(keys.read_write->SignEntry(entry, true));
    EXPECT_EQ(entry.otime, 101);
    EXPECT_TRUE(entry.changed);
    EXPECT_NE(entry.sig, (std::array<uint8_t, 64>{}));
    EXPECT_EQ(keys.read_write->GetSignTime(), kNow);
    EXPECT_TRUE(keys.read_only->VerifyEntrySignature(entry));
    EXPECT_TRUE(keys.read_write->VerifyEntrySignature(entry));

    // The event id is part of what was signed.
    entry.otime = 102;
    EXPECT_FALSE(keys.read_only->VerifyEntrySignature(entry));
    entry.otime = 101;
    entry.path = "docs/b.txt";
    EXPECT_FALSE(keys.read_only->VerifyEntrySignature(entry));
  }
}

TEST(UnmanagedFolderKey, AFolderWithAnEncryptionKeySignsTheEncryptedForm) {
  struct Case {
    const char* name;
    bool encrypted;
  };
  for (const Case& c : {Case{"A", false}, Case{"D", true}, Case{"G", false}}) {
    SCOPED_TRACE(c.name);
    KeyPair keys = KeysOf(c.name);
    FileEntryDouble entry;
    ASSERT_TRUE(keys.read_write->SignEntry(entry, false));
    // Signed over the other form, the signature does not hold.
    BencodedDict other;
    entry.ToDictForKey(other, !c.encrypted, *keys.read_write);
    EXPECT_FALSE(keys.read_write->GetSecret()->Verify(other.Encode(), entry.sig));
    BencodedDict used;
    entry.ToDictForKey(used, c.encrypted, *keys.read_write);
    EXPECT_TRUE(keys.read_write->GetSecret()->Verify(used.Encode(), entry.sig));
  }
}

TEST(UnmanagedFolderKey, WithoutRefreshTheEventIdStays) {
  KeyPair keys = KeysOf("G");
  FileEntryDouble entry;
  ASSERT_TRUE(keys.read_write->SignEntry(entry, false));
  EXPECT_EQ(entry.otime, 7);
  EXPECT_EQ(entry.event_counter, 100);
  EXPECT_TRUE(keys.read_only->VerifyEntrySignature(entry));
}

TEST(UnmanagedFolderKey, AKeyThatMayNotSignLeavesTheSignature) {
  FakeClock clock;
  CachedWallClockSeconds = kNow;
  std::shared_ptr<FolderKey> version1 = UnmanagedFolderKey::Create(FindDerivation("v1").text);
  for (const std::shared_ptr<FolderKey>& key : {KeysOf("A").read_only, KeysOf("D").read_only, version1}) {
    SCOPED_TRACE(key->ToString());
    FileEntryDouble entry;
    entry.sig.fill(0x5a);
    EXPECT_FALSE(key->SignEntry(entry, false));
    std::array<uint8_t, 64> before;
    before.fill(0x5a);
    EXPECT_EQ(entry.sig, before);
    EXPECT_FALSE(entry.changed);
    EXPECT_EQ(key->GetSignTime(), 0);
  }
}

TEST(UnmanagedFolderKey, AnotherFolderSignatureDoesNotVerify) {
  KeyPair a = KeysOf("A");
  KeyPair g = KeysOf("G");
  FileEntryDouble entry;
  ASSERT_TRUE(g.read_write->SignEntry(entry, false));
  EXPECT_FALSE(a.read_only->VerifyEntrySignature(entry));
  EXPECT_FALSE(a.read_write->VerifyEntrySignature(entry));
  // Unsigned: all zero.
  EXPECT_FALSE(g.read_only->VerifyEntrySignature(FileEntryDouble()));
}

}  // namespace

}  // namespace zuza
