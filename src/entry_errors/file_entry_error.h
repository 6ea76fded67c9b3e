#pragma once
// File-entry errors: why the transfer of one file, or of several files with
// the same problem, failed. The piece engine and the post-download job make
// them; the folder transfer points them at the file's entry and hands them to
// the folder state, which merges errors of one kind into a single one that
// names the first file and counts the others. They live only in memory.
//
// An error follows its entries through stamped references: Refresh drops the
// entries that were freed, replaced or completed and re-targets the error to
// the first one left; it tells whether the error still applies. FindFile
// tells whether an entry is one of the error's files, with the system error
// its own failure came with.
//
// Ownership: held by std::shared_ptr, shared between the torrent, the folder
// transfer and the folder state. The files controller given to SetEntry is
// only read during the call.
//
// Threads: the core message thread, under the core lock, like the entry tree
// the references point into. No lock of their own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "entries/vavo_file_entry_ref.h"

namespace zuza {

class TransferSettings;

// Any 32-bit number may arrive; only these are named. 8 to 10 come from the
// direct single-peer transfer and have no name in texts.
enum class FileEntryErrorKind : int32_t {
  kNoError = 0,
  kParentChanged = 1,
  kFileChanged = 2,
  kParentRemoved = 3,
  kFileRemoved = 4,
  kBadFileHash = 5,
  kFileLocked = 6,
  kFixSuffixFile = 7,
  // The direct single-peer transfer's: its stream closed early, the
  // seeder's read of the file failed, a payload message was malformed.
  kDirectConnectionLost = 8,
  kDirectReadFailed = 9,
  kDirectBadPayload = 10,
  kBadPieceHash = 11,
  kInactiveTimeout = 12,
  kWriteToDisk = 13,
  kRecheck = 14,
};

// "ERROR_NO_ERROR" ... "ERROR_RECHECK"; "unknown" for any other number.
std::string_view FileEntryErrorName(FileEntryErrorKind kind);
// 0 and 8 to 10: errors the folder transfer does not report.
bool IsSilentKind(FileEntryErrorKind kind);
// 11 to 14.
bool IsPieceKind(FileEntryErrorKind kind);

class BaseFileEntryError {
 public:
  virtual ~BaseFileEntryError();

  // other exists and is of the same kind.
  virtual bool IsSame(const BaseFileEntryError* other) const;
  // Whether the error still applies: the entry is still incomplete.
  virtual bool Refresh();
  // The message shown to the user; empty when there is nothing to say.
  virtual std::string GetDescription() const = 0;
  // Folds other, of the same kind, into this error; false when other is
  // missing, of another kind, or the error never merges (this one).
  virtual bool Merge(const BaseFileEntryError* other);
  // The system error of the entry's failure (0 when none is known) when the
  // error is about the entry; none otherwise. Here: the entry the error
  // points at, with the code text.
  virtual std::optional<int32_t> FindFile(const VavoFileEntry& entry) const;

  // Points the error at the entry. Nothing when ref equals `entry`; else the
  // folder's settings are taken when given, and `path` becomes the entry's
  // path on disk below the folder (empty when ref no longer resolves).
  void SetEntry(const VavoFileEntryRef& ref, const std::shared_ptr<TransferSettings>& folder_settings);

  FileEntryErrorKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::shared_ptr<TransferSettings>& settings() const { return settings_; }
  const VavoFileEntryRef& entry() const { return entry_; }
  // The code in decimal, empty for 0.
  const std::string& code_text() const { return code_text_; }
  // The errno of the failing disk operation; 0 when there is none.
  int32_t code() const { return code_; }

 protected:
  BaseFileEntryError(FileEntryErrorKind kind, int32_t code);
  BaseFileEntryError(const BaseFileEntryError&) = delete;
  BaseFileEntryError& operator=(const BaseFileEntryError&) = delete;

  // The code as decimal text, empty for 0.
  static std::string CodeText(int32_t code);
  // The code a code text gives; 0 for the empty text or one that is no
  // number.
  static int32_t CodeOf(std::string_view text);
  // The element of refs (a map or set ordered by reference) that refers to
  // the entry itself; refs.end() when none.
  template <class Refs>
  static auto FindRef(const Refs& refs, const VavoFileEntry& entry) {
    const auto found = refs.find(ProbeFor(entry));
    return found != refs.end() && RefOf(*found).Resolve() == &entry ? found : refs.end();
  }
  // ", error: 13" or ", errors: 13\n28" for the texts; empty for none.
  static std::string CodesSuffix(const std::set<std::string>& texts);
  // " and 2 more"; empty for 0.
  static std::string MoreSuffix(size_t others);
  // The reference resolves to an entry created under a live parent chain
  // whose download is pending: its post-download step waits, or it lacks
  // pieces (only a file or stream with content counts any).
  static bool IsEntryIncomplete(const VavoFileEntryRef& ref);

  void set_code(int32_t code) { code_ = code; }
  void set_code_text(std::string text) { code_text_ = std::move(text); }

 private:
  // A reference that orders as the entry's own would.
  static VavoFileEntryRef ProbeFor(const VavoFileEntry& entry);
  static const VavoFileEntryRef& RefOf(const VavoFileEntryRef& ref) { return ref; }
  template <class Value>
  static const VavoFileEntryRef& RefOf(const std::pair<const VavoFileEntryRef, Value>& node) {
    return node.first;
  }

  const FileEntryErrorKind kind_;
  std::string path_;
  std::shared_ptr<TransferSettings> settings_;
  VavoFileEntryRef entry_;
  std::string code_text_;
  int32_t code_ = 0;
};

// An error that carries a system error number, for one file and the files of
// the errors merged into it, each with the code texts they came with.
class FileEntryError : public BaseFileEntryError {
 public:
  // Ordered bytewise: the empty text first.
  using CodeTexts = std::set<std::string>;
  using Files = std::map<VavoFileEntryRef, CodeTexts>;

  FileEntryError(FileEntryErrorKind kind, int32_t code);
  // Kind 0.
  explicit FileEntryError(int32_t code);

  bool IsSame(const BaseFileEntryError* other) const override;
  bool Refresh() override;
  std::string GetDescription() const override;
  bool Merge(const BaseFileEntryError* other) override;
  // One of the files, with its first code text that is not empty.
  std::optional<int32_t> FindFile(const VavoFileEntry& entry) const override;

  const Files& files() const { return files_; }

 private:
  Files files_;
};

// A recheck of the file's blocks failed.
class RecheckFileEntryError : public BaseFileEntryError {
 public:
  // use_stored_path: describe `path` as stored rather than the entry's
  // current disk path.
  RecheckFileEntryError(int32_t code, bool use_stored_path);

  std::string GetDescription() const override;

  bool use_stored_path() const { return use_stored_path_; }

 private:
  bool use_stored_path_;
};

}  // namespace zuza
