#pragma once
// The entries of the core error registry (core/core_state.h): conditions of
// the whole daemon rather than of one folder. An entry knows its kind, its
// VAVO_ERROR code (the registry's key), an optional text, and, through
// BaseError, when it was made, how long it waits before it is shown, whether
// it is shown and whether its removal is scheduled (the expiry). A few kinds
// carry details that user interfaces receive as a dictionary.
//
// Entries are always made shared (std::make_shared); AsError and AsWarning
// hand out further references to the same object. Every entry starts
// pending (not active). Not thread-safe: the registry keeps its entries on
// the core thread or under the core lock.
//
// Codes 24 and 25 are carried only by CoreWarningFreeSpace and
// CoreWarningMasterFolderError, which is what lets ErrorCodeCast find them
// by code; nothing adds those codes through the registry's kind-and-code
// form.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "core/base_error.h"
#include "core/i_prioritized.h"
#include "platform/vavo_error.h"

namespace zuza {

class BencodedDict;
class CoreError;
class CoreWarning;

class BaseCoreError : public BaseError,
                      public std::enable_shared_from_this<BaseCoreError>,
                      public IPrioritized {
 public:
  ~BaseCoreError() override = default;

  VAVO_ERROR GetCode() const { return code_; }
  // The creator's text, or the code's standard text when it is empty; every
  // reader of an entry's message goes through it.
  std::string GetText() const;
  // The creator's text alone; empty when it gave none.
  const std::string& GetOwnText() const { return text_; }

  virtual bool HasDetails() const { return false; }
  // Adds the entry's details ("scope" or "errors") to the dictionary.
  virtual void FillDetails(BencodedDict& /*details*/) const {}
  // This entry when it is of that kind, else empty.
  virtual std::shared_ptr<CoreError> AsError() = 0;
  virtual std::shared_ptr<CoreWarning> AsWarning() = 0;

 protected:
  // Time from the clock cache's wall clock, pending for delay_seconds from
  // now, no removal scheduled, priority 0.
  BaseCoreError(ErrorType type, VAVO_ERROR code, std::string text, int64_t delay_seconds);

 private:
  const VAVO_ERROR code_;
  const std::string text_;
};

class CoreError : public BaseCoreError {
 public:
  CoreError(VAVO_ERROR code, std::string text, int64_t delay_seconds)
      : BaseCoreError(ErrorType::kError, code, std::move(text), delay_seconds) {}

  std::shared_ptr<CoreError> AsError() override;
  std::shared_ptr<CoreWarning> AsWarning() override { return nullptr; }
};

class CoreWarning : public BaseCoreError {
 public:
  CoreWarning(VAVO_ERROR code, std::string text, int64_t delay_seconds)
      : BaseCoreError(ErrorType::kWarning, code, std::move(text), delay_seconds) {}

  std::shared_ptr<CoreError> AsError() override { return nullptr; }
  std::shared_ptr<CoreWarning> AsWarning() override;
};

// Marks a class whose entries always carry the code.
template <VAVO_ERROR Code>
struct ConstErrorCode {
  static constexpr VAVO_ERROR kCode = Code;
};

// The entry as T when its code is T's fixed code, else empty.
template <typename T>
std::shared_ptr<T> ErrorCodeCast(const std::shared_ptr<BaseCoreError>& entry) {
  if (!entry || entry->GetCode() != T::kCode) return nullptr;
  // Checked as well: an entry of another class under the code must not be
  // taken for T.
  return std::dynamic_pointer_cast<T>(entry);
}

// The settings files ("vavo.dat", "settings.dat") that cannot be read or
// written. Valid exactly while a name remains, whatever else holds.
class SettingsFilesError : public CoreError, public ConstErrorCode<VAVO_ERROR::SE_SETTINGS_NO_ACCESS> {
 public:
  // The code's text, shown after 5 seconds; no files yet.
  SettingsFilesError();

  bool IsValid() const override { return !files_.empty(); }
  void AddFile(std::string_view name) { files_.emplace(name); }
  void RemoveFile(std::string_view name);
  const std::set<std::string, std::less<>>& GetFiles() const { return files_; }

 private:
  std::set<std::string, std::less<>> files_;  // bytewise order
};

// The drives of the two folder locations running low: bit 0 the folders
// storage path's drive, bit 1 the default files path's. Scope 0 (none low)
// makes the entry invalid.
class CoreWarningFreeSpace : public CoreWarning,
                             public ConstErrorCode<VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE> {
 public:
  static constexpr int32_t kFoldersStorageLow = 1;
  static constexpr int32_t kFilesDefaultLow = 2;

  // A scope above 3 is stored as 0.
  CoreWarningFreeSpace(int32_t scope, int64_t delay_seconds);

  bool IsValid() const override { return BaseError::IsValid() && scope_ != 0; }
  bool HasDetails() const override { return true; }
  void FillDetails(BencodedDict& details) const override;

  int32_t GetScope() const { return scope_; }
  // A changed scope (0 to 3) is stored and refreshes the time, so user
  // interfaces see a new condition; the same scope or one above 3 does
  // nothing.
  void SetScope(int32_t scope);

 private:
  int32_t scope_;
};

// A warning listing error codes; an empty set makes it invalid.
class CoreWarningErrorsSet : public CoreWarning {
 public:
  // The codes of a folder's error list, in any order and with repeats.
  CoreWarningErrorsSet(VAVO_ERROR code, std::span<const VAVO_ERROR> errors, int64_t delay_seconds);

  bool IsValid() const override { return BaseError::IsValid() && !errors_.empty(); }
  bool HasDetails() const override { return true; }
  void FillDetails(BencodedDict& details) const override;

  // Replaces the set by the codes given (repeats collapse).
  void SetErrors(std::span<const VAVO_ERROR> errors);
  const std::set<VAVO_ERROR>& GetErrors() const { return errors_; }

 private:
  std::set<VAVO_ERROR> errors_;  // ascending
};

// The errors of the my-devices folder.
class CoreWarningMasterFolderError : public CoreWarningErrorsSet,
                                     public ConstErrorCode<VAVO_ERROR::SE_MASTER_FOLDER_ERROR> {
 public:
  CoreWarningMasterFolderError(std::span<const VAVO_ERROR> errors, int64_t delay_seconds)
      : CoreWarningErrorsSet(VAVO_ERROR::SE_MASTER_FOLDER_ERROR, errors, delay_seconds) {}
};

}  // namespace zuza
