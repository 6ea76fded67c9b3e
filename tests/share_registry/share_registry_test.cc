#include "share_registry/share_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "identity/folder_encryption_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

class ListedShare : public ShareRegistryEntry {
 public:
  explicit ListedShare(std::shared_ptr<FolderKey> key) : key_(std::move(key)) {}
  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }

 private:
  std::shared_ptr<FolderKey> key_;
};

std::string NewSecretText() {
  const std::optional<std::string> text = VavoSecret::GenerateReadWrite();
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

std::shared_ptr<FolderKey> KeyOf(const std::string& secret_text) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_text);
  EXPECT_NE(key, nullptr);
  return key;
}

TEST(ShareRegistry, LookupCases) {
  const std::string text_a = NewSecretText();
  const std::shared_ptr<FolderKey> a_first = KeyOf(text_a);
  const std::shared_ptr<FolderKey> a_second = KeyOf(text_a);  // same share id, another object
  const std::shared_ptr<FolderKey> b = KeyOf(NewSecretText());
  ASSERT_EQ(a_first->GetKeyId(), a_second->GetKeyId());
  ASSERT_NE(a_first, a_second);

  ShareRegistry registry;
  ListedShare without_key(nullptr);
  ListedShare first(a_first), second(a_second), other(b);
  registry.Add(&without_key);
  registry.Add(&first);
  registry.Add(&second);
  registry.Add(&other);

  const ByteVector& id_a = a_first->GetKeyId();
  ByteVector longer = id_a;
  longer.push_back(0);
  struct Case {
    const char* name;
    ByteVector share_id;
    std::shared_ptr<FolderKey> expected;
  };
  const std::vector<Case> cases = {
      {"the first of two with one id", id_a, a_first},
      {"another share", b->GetKeyId(), b},
      {"a shorter prefix", ByteVector(id_a.begin(), id_a.begin() + 10), nullptr},
      {"one byte more", longer, nullptr},
      {"empty", ByteVector(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry.FindFolderKeyByShareId(c.share_id), c.expected);
  }
  EXPECT_EQ(registry.GetAll(), (std::vector<ShareRegistryEntry*>{&without_key, &first, &second, &other}));
}

TEST(ShareRegistry, RemovedEntryIsUnreachable) {
  const std::string text = NewSecretText();
  ShareRegistry registry;
  auto first = std::make_unique<ListedShare>(KeyOf(text));
  auto second = std::make_unique<ListedShare>(KeyOf(text));
  const std::shared_ptr<FolderKey> second_key = second->GetFolderKey();
  registry.Add(first.get());
  registry.Add(second.get());

  registry.Remove(first.get());
  first.reset();
  EXPECT_EQ(registry.GetAll(), std::vector<ShareRegistryEntry*>{second.get()});
  EXPECT_EQ(registry.FindFolderKeyByShareId(second_key->GetKeyId()), second_key);

  registry.Remove(second.get());
  EXPECT_TRUE(registry.GetAll().empty());
  EXPECT_EQ(registry.FindFolderKeyByShareId(second_key->GetKeyId()), nullptr);
}

// Worker threads look shares up while the owning thread adds and removes
// entries: every lookup sees a listed key or none, never a removed entry.
TEST(ShareRegistry, LookupsFromOtherThreadsDuringChanges) {
  const std::shared_ptr<FolderKey> steady_key = KeyOf(NewSecretText());
  const std::shared_ptr<FolderKey> coming_key = KeyOf(NewSecretText());
  ShareRegistry registry;
  ListedShare steady(steady_key);
  registry.Add(&steady);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (registry.FindFolderKeyByShareId(steady_key->GetKeyId()) != steady_key) ++wrong;
        const std::shared_ptr<FolderKey> found = registry.FindFolderKeyByShareId(coming_key->GetKeyId());
        if (found && found != coming_key) ++wrong;
      }
    });
  }
  for (int round = 0; round < 2000; ++round) {
    auto coming = std::make_unique<ListedShare>(coming_key);
    registry.Add(coming.get());
    registry.Remove(coming.get());
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The process-wide registry is what the handshakes reach through
// FolderEncryptionKey::Create.
TEST(ShareRegistry, ProcessRegistryFeedsFolderEncryptionKey) {
  const std::shared_ptr<FolderKey> key = KeyOf(NewSecretText());
  ListedShare share(key);
  ShareRegistry::Get().Add(&share);
  const std::shared_ptr<FolderEncryptionKey> found =
      FolderEncryptionKey::Create(key->GetKeyId(), 0, FindFolderKeyByShareId);
  ShareRegistry::Get().Remove(&share);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetFolderKey(), key);
  EXPECT_EQ(FolderEncryptionKey::Create(key->GetKeyId(), 0, FindFolderKeyByShareId), nullptr);
}

}  // namespace

}  // namespace zuza
