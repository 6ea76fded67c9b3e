#pragma once
// A folder for the file-entry error tests: its settings and its entry tree,
// rooted at /data/f.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entries/vavo_file_entry_tree.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

class EntryErrorTest : public ::testing::Test {
 protected:
  EntryErrorTest() { tree_.CreateRoot("/data/f"); }

  // A created, selected entry at path; a file or stream holds none of its
  // four pieces, a folder is present on disk.
  VavoFileEntry* Add(const char* path, EntryType type = EntryType::kFile) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    if (type == EntryType::kFile || type == EntryType::kStream) {
      entry.size = 4 * 4096;
      entry.total_pieces = 4;
      entry.file_hash.Assign(ByteVector(20, 0xcd));
    }
    if (type == EntryType::kFolder) entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = tree_.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }
  VavoFileEntryRef Ref(const char* path) { return VavoFileEntryRef(Add(path)); }

  static void Complete(const VavoFileEntryRef& ref) { ref.entry->have_pieces = ref.entry->total_pieces; }
  // A new version of the entry: references to the old one stop resolving.
  static void Replace(const VavoFileEntryRef& ref) { ++ref.entry->time; }

  static std::shared_ptr<TransferSettings> RegisteredRoot() {
    auto root = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(root.get());
    return root;
  }

  std::shared_ptr<TransferSettings> root_settings_ = RegisteredRoot();
  std::shared_ptr<TransferSettings> folder_settings_ = std::make_shared<TransferSettings>(root_settings_);
  VavoFileEntryTree tree_{TestHashProvider(), '/', folder_settings_};
};

}  // namespace zuza
