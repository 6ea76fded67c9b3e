#pragma once
// A folder as the fuzz targets of peer exchanges hold it: its settings, and
// a files controller set up in memory over an empty directory, never
// initialised from disk, so that nothing is read from or written to the
// directory whatever a peer sends. Header only: a fuzz target links the
// libraries it exercises and nothing of the tests' support library.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/run_context.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

// A store of the folder's own beneath one of every registered setting's
// default, which is made once for the process.
inline std::shared_ptr<TransferSettings> NewFuzzedFolderSettings() {
  static const std::shared_ptr<TransferSettings> defaults = [] {
    auto made = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(made.get());
    return made;
  }();
  return std::make_shared<TransferSettings>(defaults);
}

// An empty directory under the temporary directory, made on first use and
// removed at exit; nothing is written into it.
inline const std::string& FuzzedFolderRoot() {
  static const std::string root = [] {
    std::string made = (std::filesystem::temp_directory_path() / "fuzzed_folder.XXXXXX").string();
    if (!mkdtemp(made.data())) abort();
    return made;
  }();
  static const bool removed_at_exit = (std::atexit([] {
                                         std::error_code ignored;
                                         std::filesystem::remove(root, ignored);
                                       }),
                                       true);
  (void)removed_at_exit;
  return root;
}

// A files controller of the context's settings over FuzzedFolderRoot, set up
// in memory, whose tree holds the folders "docs" and "docs/sub" and the
// files "docs/a", "docs/sub/c" and "b", all of the owner.
inline std::shared_ptr<VavoFilesController> NewFuzzedFilesController(std::shared_ptr<RunContext> context,
                                                                     std::shared_ptr<FolderKey> key,
                                                                     const PeerID& owner) {
  std::shared_ptr<VavoFilesController> files = VavoFilesController::Create(std::move(context), 0);
  files->SetUpNew(FuzzedFolderRoot(), std::move(key), false, nullptr, nullptr, {});
  int64_t otime = 1;
  for (const auto& [path, type] : {std::pair{"docs", EntryType::kFolder}, {"docs/a", EntryType::kFile},
                                   {"docs/sub", EntryType::kFolder}, {"docs/sub/c", EntryType::kFile},
                                   {"b", EntryType::kFile}}) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.owner = owner;
    entry.GetOrCreateLocation().path = PathVector(path);
    entry.StampOtime(otime++);
    if (!files->GetTree().AddEntry(entry)) abort();
  }
  return files;
}

}  // namespace zuza
