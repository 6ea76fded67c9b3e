#pragma once
// MdSharedStorage: a small store of texts under text keys that every device
// of the owner sees through the my-devices folder. The folder keeps two:
// the local storage (kind 5, directory "localstorage"), where the user
// interfaces keep their state, and the commands (kind 6, directory
// "commands"), entries one device leaves for the others.
//
// Each entry is the file named like its key in the store's directory,
// holding {"data": <text>}, so the transfer engine carries single changes
// between the devices; every file there is an entry. Keys are file names:
// a key that is empty, "." or "..", or holds "/" or a NUL byte is refused,
// so nothing outside the directory is ever read, written or deleted; so is
// one longer than a file name may be, which could never be written.
//
// The user interfaces read and write a store as a JSON object. A local
// change makes its entry dirty (a null value marks it deleted); the next
// Save writes dirty entries and deletes deleted ones, and a Load takes what
// the peers changed. A store holds only what was loaded or set since the
// folder started: reading and writing it do not load it first.
//
// Threads: the core message thread, under the core lock.

#include <map>
#include <string>
#include <string_view>

#include "mydevices/md_serializable.h"

namespace zuza {

class VavoFolderScanner;

class MdSharedStorage {
 public:
  // One entry; its kind is its store's once it is placed there.
  class DataEntry : public MdSerializable {
   public:
    DataEntry() = default;

    // "data", empty when absent or not a string.
    int Load(const BencodedDict& dict) override;
    int Save(BencodedDict* dict) const override;
    MdRecordKind GetKind() const override { return kind_; }
    void SetKind(MdRecordKind kind) { kind_ = kind; }

    const std::string& GetData() const { return data_; }
    bool IsDeleted() const { return deleted_; }
    // Marks the entry dirty unless the text is the stored one; the empty
    // text always marks it.
    void SetData(const std::string& data);
    // Marks the entry deleted and dirty: the next save removes it.
    void MarkDeleted();

   private:
    std::string data_;
    bool deleted_ = false;
    MdRecordKind kind_ = MdRecordKind::kUnplaced;
  };

  // Bytewise key order.
  using Entries = std::map<std::string, DataEntry>;

  explicit MdSharedStorage(MdRecordKind kind) : kind_(kind) {}

  // Applies a JSON object's members in key order: a string sets the entry,
  // null marks an existing one deleted. 0 when every member was applied; 1
  // for an empty text, a text that does not parse (logged), a value that is
  // not an object, or at the first member whose key is refused or whose
  // value is neither a string nor null: the members before it stay applied.
  int SetFromJson(std::string_view text);
  // Every entry in memory, deleted ones not yet saved included, as a JSON
  // object of strings.
  std::string ToJsonText() const;
  // Every entry's key with its data into the dictionary, replacing a value
  // there.
  void AddToDict(BencodedDict& dict) const;

  // Reads the directory (a path ending in "/"): an entry whose file is gone
  // leaves memory, unless it is dirty; every file of the directory becomes
  // an entry, or updates one that is not dirty. Local changes not yet
  // written are kept either way: the next Save writes them.
  void Load(const std::string& directory);
  // Writes the dirty entries and deletes the deleted ones (each reported to
  // the scanner, null: none to tell). True when every dirty entry was
  // written; one that failed stays dirty, for the next save.
  bool Save(const std::string& directory, VavoFolderScanner* scanner);

  const Entries& GetEntries() const { return entries_; }
  MdRecordKind GetKind() const { return kind_; }
  // A key is the name of its entry's file: a safe path component the file
  // system can hold (a longer one could never be saved).
  static bool IsValidKey(std::string_view key);

 private:
  const MdRecordKind kind_;
  Entries entries_;
};

}  // namespace zuza
