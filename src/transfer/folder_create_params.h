#pragma once
// FolderCreateParams: one request to create a folder, filled by whoever asks
// for one (web UI, HTTP API, vavo.conf's shared folders, the my-devices
// folder, the management agent) and handed to VavoManager::AddFolder. A
// value: the caller owns it for the length of the call; the manager may fill
// in the key and lower the mode while it creates the folder.
//
// Modes (the same numbers a folder's files controller reports): 0 read/write,
// 1 read-only, 5 an archive folder; 2 and 3 need no local path; 2 and 4 are
// exempt from parts of the nesting rules (VavoManager::CheckFolderNesting).
// Kinds: 0 a plain folder, 1 the my-devices folder, 3 a folder of a
// management-agent job.

#include <cstdint>
#include <memory>
#include <string>

#include "identity/folder_key.h"
#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;

// What a folder made with a key that the my-devices folder lists takes from
// the list's record: the id the folder carries on every one of the owner's
// devices, so that their records and folder modes name it alike.
struct MasterFolderRecord {
  uint64_t folder_id = 0;
};

struct FolderCreateParams {
  // Local path or cloud: path.
  std::string path;
  std::string secret;
  // A share link; when set the folder is made from the link.
  std::string link;
  // A ready key; when present the secret is not used.
  std::shared_ptr<FolderKey> key;
  std::string display_text;
  int32_t mode = 0;
  int32_t kind = 0;
  // The id the new folder takes; 0 draws a fresh one. A my-devices record
  // given below wins over it.
  uint64_t folder_id = 0;
  // A certificate-managed folder.
  bool managed = false;
  // Switched on once the folder exists.
  bool selective_sync = false;
  // An empty secret is generated; without this flag it is refused
  // (SE_SM_INVALID_SECRET).
  bool generate_secret = true;
  // An empty secret is generated with prefix "D" instead of a plain
  // read/write one.
  bool secret_with_prefix_d = false;
  // Accept a folder that is not empty.
  bool force = false;
  // Handed unchanged to the link path.
  bool link_option = false;
  // Refuse a key whose share id another folder already uses.
  bool check_duplicate_key = true;
  // The folder this one is an in-process copy of; a registered transfer that
  // outlives the request.
  BaseTransfer* origin_folder = nullptr;
  // Set by the manager for a key the my-devices folder lists; valid for the
  // length of the folder's initialisation only.
  const MasterFolderRecord* my_devices_record = nullptr;
  // Given to the new object as its job text.
  std::string job_text;

  // Whether the request is well formed: a secret that parses and is a
  // my-devices secret exactly for kind 1 (SE_SM_INVALID_SECRET), a path or a
  // link unless the mode needs none (SE_FS_NO_FOLDER), a cloud: path that is
  // valid (SE_FS_MALFORMED_CLOUD_PATH). SE_NO_ERROR when it is.
  VAVO_ERROR Validate() const;
};

}  // namespace zuza
