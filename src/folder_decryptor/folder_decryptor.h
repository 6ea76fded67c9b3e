#pragma once
// FolderDecryptor: rebuilds the plain folder from an encrypted copy, offline.
// Given a folder's secret (one that holds the content key), the copy's
// metadata database, the encrypted folder on disk and an output folder, it
// walks every entry record in stored-path order (a folder before what it
// holds), deciphers the names, and makes the folders, files (content
// deciphered piece by piece, content_decryption.h), empty files, symbolic
// links and named streams under the output folder. Nothing of the entries'
// times, permissions, owners or ACLs is applied.
//
// It runs as the one-shot command "decrypt", before the daemon starts, on the
// calling thread alone; the core lock is taken around the metadata reads and
// the closing of the databases, as every database user does.
//
// The databases and the encrypted folder are only read: both databases are
// opened read-only, and a missing one is not created. What is written goes
// through OutputFolder: an item whose name is taken gets a conflict name
// ("x.Conflict", then "x.Conflict1", "x.Conflict2", ...), and what is inside
// a folder follows the name that folder was given. An entry is skipped,
// logged, when its stored path does not decipher to safe names or its hidden
// part does not decipher, when its parent was not written, or when it cannot
// be made; the walk goes on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "entries/vavo_tree.h"
#include "files/path_vector.h"
#include "folder_decryptor/content_decryption.h"
#include "folder_decryptor/output_folder.h"
#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class RunContext;
class VavoDb;
class VavoFileEntry;
class VavoSecret;

class FolderDecryptor {
 public:
  // Stored (enciphered) paths of the entries written so far, each node with
  // the output path its entry was written at; nodes made only as steps on
  // the way carry none. The root carries the output folder.
  class FilesTree : public VavoTree<std::string> {
   public:
    explicit FilesTree(std::string_view output_folder);
    ~FilesTree() override;
    void AddPath(const PathVector& stored, std::string_view output_path);
    // The output path recorded for the first count components of stored (0:
    // the root's); null when none is.
    const std::string* FindOutputPath(const PathVector& stored, size_t count) const;
  };

  // Canonicalises the three paths and runs a decryptor. False, with nothing
  // written, when the secret holds no content key, when the databases cannot
  // be read, or when there are records and none has a path (and hidden part)
  // that deciphers (another folder's secret); a read failure in the middle
  // of the walk is false as well, after what was written. main_settings is
  // the view the databases' run context is made with.
  static bool Decrypt(std::string_view secret, const std::string& db_path,
                      const std::string& encrypted_folder, const std::string& output_folder,
                      SettingsView main_settings);

  // Opens the databases; the paths are canonical already.
  FolderDecryptor(std::string_view secret, const std::string& db_path, std::string encrypted_folder,
                  const std::string& output_folder, SettingsView main_settings);
  ~FolderDecryptor();
  FolderDecryptor(const FolderDecryptor&) = delete;
  FolderDecryptor& operator=(const FolderDecryptor&) = delete;

  // Whether the secret gives a key with a content key.
  bool CanDecrypt() const;
  // The walk over every entry record; the result as Decrypt's.
  bool Run();

  // The plain components of a stored path, or none when a stored component or
  // its plain name is not a safe name (empty, "." or "..", with "/" or a zero
  // byte), or does not decipher. The IV runs from one component to the next.
  PathVector DecryptPath(const PathVector& stored) const;
  // One component of a chain (an empty IV starts one); empty on failure.
  std::string DecryptName(std::string_view component, ByteVector& iv) const;
  // The entry's hidden dictionary from its encrypted part; false, logged,
  // when there is none or it does not decipher.
  bool DecryptEntryPart(const VavoFileEntry& entry, BencodedDict* out) const;
  // The plain piece digests of a file from its metadata record; empty when
  // there is none or it does not decipher.
  ByteVector GetPieceHashes(const VavoFileEntry& entry);

 private:
  struct Place;

  // Where the entry goes: the parent's output path, the last plain name and
  // the conflict rule. Nothing, logged, when the parent was not written.
  std::optional<Place> GetOutputPlace(const VavoFileEntry& entry, const PathVector& stored,
                                      const PathVector& plain);
  // Makes one entry at its place; true when it is there afterwards. hidden:
  // its deciphered hidden part, null when it has none.
  bool WriteEntry(const VavoFileEntry& entry, const BencodedDict* hidden, Place& place);
  bool DecryptFile(const VavoFileEntry& entry, Place& place);
  // The content of the source, deciphered into write; failures logged.
  void DecryptContentInto(const VavoFileEntry& entry, const UniqueFd& source, std::optional<uint64_t> length,
                          const std::string& source_path, const std::string& output_path,
                          const ContentWriter& write);

  const std::string encrypted_folder_;
  const std::string output_root_;
  std::shared_ptr<FolderKey> key_;
  std::shared_ptr<VavoSecret> secret_;
  std::shared_ptr<RunContext> context_;
  std::unique_ptr<VavoDb> entries_db_;
  std::unique_ptr<VavoDb> meta_db_;
  OutputFolder output_;
  FilesTree files_tree_;
};

}  // namespace zuza
