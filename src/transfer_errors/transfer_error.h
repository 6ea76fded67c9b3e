#pragma once
// A folder's errors: the BaseTransferError family that the folder state keeps
// in its list. An entry says whether it still applies (Revalidate), whether it
// is the same as or can absorb a newer one (IsSame, Merge), whether it blocks
// the folder (IsCritical) and whether it is saved with the folder state
// (IsPersistent: scope 6 only). The saved form (Serialize) names codes by
// their SE_ names so that saved states survive renumbering; the dictionary
// form (ToDict) is what the user interfaces show. An error about files of the
// folder names the first of them and the system error of its failure
// (GetFile), so that a user sees which file and why, and answers for any
// entry of the folder's tree whether it is one of them (FindFileError).
//
// Entries are always owned by std::shared_ptr (AsError relies on it). They
// are made, merged, revalidated and saved on the core message thread under
// the core lock and take no locks of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base_error.h"
#include "platform/vavo_error.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;
class VavoFileEntry;
class VavoSerializer;

// A file an error is about.
struct ErrorFile {
  // The file's path on disk below the folder's root.
  std::string path;
  // The errno of the failing disk operation; 0 when none is known.
  int32_t system_error = 0;
};

// What Revalidate found.
enum class Revalidation : int32_t {
  kGone = 0,  // no longer applies: the entry is removed
  kUnchanged = 1,
  kChanged = 2,  // the listeners are told
};

class BaseTransferError : public BaseError, public std::enable_shared_from_this<BaseTransferError> {
 public:
  // The entry's own data for the user interfaces ("data" of ToDict).
  virtual void WriteData(BencodedDict& data, BaseTransfer* transfer) const = 0;
  virtual Revalidation Revalidate(BaseTransfer* transfer) = 0;
  // How many items (files, peers) the entry stands for.
  virtual uint64_t GetCount() const = 0;
  // Writes the saved dictionary's keys, in order; the caller writes the
  // dictionary's "d" and "e". Here: "type" and "last_updated".
  virtual void Serialize(VavoSerializer& out) const;
  // "type", "last_updated" and "size" (GetCount); with with_data, "data"
  // filled by WriteData.
  virtual void ToDict(BencodedDict& dict, BaseTransfer* transfer, bool with_data) const;
  // Absorbs other (a newer entry that is not the same) when it can; true when
  // it did.
  virtual bool Merge(const BaseTransferError* other);
  virtual bool IsCritical() const;
  virtual bool IsPersistent() const;
  // Null is never the same.
  virtual bool IsSame(const BaseTransferError* other) const = 0;
  virtual std::string ToString() const = 0;

 protected:
  BaseTransferError(ErrorType type, int64_t last_updated) : BaseError(type, last_updated) {}
  // The base part of a saved dictionary; out-of-range values are logged as
  // assertions and kept, so the entry comes out invalid.
  explicit BaseTransferError(const BencodedDict& saved);
};

// An error of one scope with one code and an optional detail text.
class TransferError : public BaseTransferError {
 public:
  // Stamped with the clock cache's wall-clock time; active.
  TransferError(ErrorScope scope, VAVO_ERROR code, std::string text);
  // From the saved form. An unknown or missing code name gives
  // SE_INVALID_ERROR; out-of-range type or scope are logged as assertions and
  // kept, so the entry comes out invalid.
  explicit TransferError(const BencodedDict& saved);

  // The base test, a scope of 1 to 8 and a code other than 0.
  bool IsValid() const override;
  // "error_scope", "error" (the number) and "description": the text, or the
  // code's text when there is none; then WriteCause.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
  Revalidation Revalidate(BaseTransfer* transfer) override;
  uint64_t GetCount() const override;
  // Adds "error_scope", "error" (the SE_ name) and "description".
  void Serialize(VavoSerializer& out) const override;
  bool IsPersistent() const override;
  // Another error of equal scope, code and text (byte for byte).
  bool IsSame(const BaseTransferError* other) const override;
  std::string ToString() const override;
  // The text, or the code's text when there is none.
  virtual std::string GetDescription() const;
  // The code's text, followed by " (<text>)" when there is a text.
  virtual std::string GetFullText() const;
  // The file the error is about, the first of several; none for an error
  // about the folder as a whole (here) or whose file has gone.
  virtual std::optional<ErrorFile> GetFile() const;
  // The system error of the entry's failure (0 when none is known) when the
  // error is about that entry of the folder's tree; none otherwise (here).
  virtual std::optional<int32_t> FindFileError(const VavoFileEntry& entry) const;

  // What went wrong, in words: "message" (GetFullText) and, for an error
  // about a file, "path" and, when known, "system_error" (the errno) and
  // "system_error_str" (its text).
  void WriteCause(BencodedDict& out) const;
  // The record of the error beside a folder's: "error" (the code) and
  // WriteCause.
  void WriteSummary(BencodedDict& out) const;

  ErrorScope GetScope() const { return scope_; }
  VAVO_ERROR GetCode() const { return code_; }
  const std::string& GetText() const { return text_; }

 private:
  ErrorScope scope_;
  VAVO_ERROR code_;
  std::string text_;
};

// An error that stops the folder from transferring. Every error reported
// through ErrorReporter is one.
class TransferCriticalError : public TransferError {
 public:
  using TransferError::TransferError;

  // Adds "is_critical" 1.
  void Serialize(VavoSerializer& out) const override;
  bool IsCritical() const override;
  // Only another critical error is the same.
  bool IsSame(const BaseTransferError* other) const override;
};

// "system_error" (the errno) and "system_error_str" (its text: the C
// library's, or for a store's failure status what the store answered to
// which request, files/store_refusals.h) of the file at the path below the
// folder's root; nothing for 0.
void WriteSystemError(int32_t system_error, std::string_view relative_path, BencodedDict& out);

// The entry as an error: empty when it is of another type, or not owned by a
// shared_ptr.
std::shared_ptr<TransferError> AsError(BaseTransferError& entry);

}  // namespace zuza
