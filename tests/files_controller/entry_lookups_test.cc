// Entries found by path, split path, node and hash, and the folder key's id.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "entries/entry_extra.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

using EntryLookupsTest = EntryHelpersTest;

TEST_F(EntryLookupsTest, APathNamesAnEntryOnlyWhenEveryComponentIsAChild) {
  Add("b", EntryType::kFolder);
  Add("b/m", EntryType::kFolder);
  Add("b/m/x");
  Add("d");
  struct Case {
    const char* path;
    const char* found;  // the entry's path, or null
  };
  const Case cases[] = {
      {"b/m/x", "b/m/x"},   {"b/m", "b/m"},     {"a", nullptr},  // sorts before the first child
      {"e", nullptr},                                            // after the last
      {"c", nullptr},                                            // between two children
      {"b/a/x", nullptr},                                        // a missing folder on the way
      {"b/m/x/y", nullptr}, {"B/m/x", nullptr},                  // names are compared bytewise
      {"", nullptr},                                             // the root carries no entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const VavoFileEntry* by_text = controller_->FindEntry(c.path);
    const VavoFileEntry* by_components = controller_->FindEntryByComponents(PathVector(c.path));
    EXPECT_EQ(by_text, by_components);
    if (c.found) {
      ASSERT_NE(by_text, nullptr);
      EXPECT_EQ(by_text->GetPath(), c.found);
    } else {
      EXPECT_EQ(by_text, nullptr);
    }
  }
}

TEST_F(EntryLookupsTest, NodesAreFoundInAnyOfTheControllersTrees) {
  Add("d", EntryType::kFolder);
  VavoFileEntryTree& cache = *controller_->GetLocalFilesTree();
  VavoFileEntry seen;
  seen.type = EntryType::kFile;
  seen.GetOrCreateLocation().path = PathVector("only_on_disk");
  ASSERT_NE(cache.AddEntry(seen), nullptr);

  EXPECT_NE(VavoFilesController::FindNode(cache, PathVector("only_on_disk")), nullptr);
  EXPECT_EQ(VavoFilesController::FindNode(cache, PathVector("d")), nullptr);
  EXPECT_EQ(VavoFilesController::FindNode(controller_->GetTree(), PathVector("only_on_disk")), nullptr);
  EXPECT_EQ(VavoFilesController::FindNode(controller_->GetTree(), PathVector("d"))->GetData(),
            controller_->FindEntry("d"));
  // The root is a node, without an entry.
  EXPECT_EQ(VavoFilesController::FindNode(cache, PathVector()), cache.GetRoot());
}

TEST_F(EntryLookupsTest, HashesFindTheFirstEntryInTreeOrderThatCarriesThem) {
  VavoFileEntry* first = Add("first");
  VavoFileEntry* second = Add("second");
  Add("folder", EntryType::kFolder);  // no hashes at all
  const ByteVector content(20, 0xC1);
  const ByteVector other_content(20, 0xC2);
  first->file_hash.Assign(content);
  second->file_hash.Assign(content);  // the same content twice
  const ByteVector second_info = second->info_hash.ToBytes();
  ASSERT_FALSE(second_info.empty());

  EXPECT_EQ(controller_->FindEntryByFileHash(content), first);
  EXPECT_EQ(controller_->FindEntryByFileHash(other_content), nullptr);
  EXPECT_EQ(controller_->FindEntryByInfoHash(second_info), second);
  EXPECT_EQ(controller_->FindEntryByInfoHash(content), nullptr);
  // An empty hash is no content: the folder does not answer for it.
  EXPECT_EQ(controller_->FindEntryByFileHash(ByteVector()), nullptr);
  EXPECT_EQ(controller_->FindEntryByInfoHash(ByteVector()), nullptr);
}

TEST_F(EntryLookupsTest, TheKeyIdIsCopiedIntoTheCallersBytes) {
  ByteVector id(64, 0xFF);  // longer than the id: replaced whole
  controller_->GetKeyIdBytes(&id);
  EXPECT_EQ(id, controller_->GetFolderKey()->GetKeyId());
  EXPECT_FALSE(id.empty());
}

TEST_F(EntryLookupsTest, AnEncryptedFolderIndexesEveryInsertedEntry) {
  const std::optional<std::string> secret = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(secret);
  Remake(UnmanagedFolderKey::Create(*secret));
  VavoEncryptedFileTree* index = controller_->GetEncryptedTree();
  ASSERT_NE(index, nullptr);
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  VavoFileEntry* file = Add("d/f");
  ASSERT_NE(file, nullptr);
  for (const VavoFileEntry* entry : {folder, file}) {
    ASSERT_NE(entry->encrypted_node, nullptr) << entry->GetPath();
    EXPECT_EQ(entry->encrypted_node->GetData(), entry);
  }
  EXPECT_EQ(file->encrypted_node->GetParent(), folder->encrypted_node);
  // Inserted again in place, it keeps its one index node.
  EXPECT_EQ(Add("d/f"), file);
  EXPECT_EQ(folder->encrypted_node->GetChildren().GetCount(), 1u);
}

}  // namespace

}  // namespace zuza
