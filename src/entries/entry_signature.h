#pragma once
// A file entry as the folder key sees it when it verifies (SignedFileEntry)
// or makes (SignableFileEntry) the entry's signature: FolderKey::SignEntry
// and FolderKey::VerifyEntrySignature take these. Each is a short-lived view
// over an entry it does not own, used on the thread that owns the entry.
//
// The signature covers the entry's peer dictionary for the key (ToDictWithKey).
// A new signature may carry a new event id, which the core manager hands out
// (VavoManager::NextEventId): the signing view is given that source.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "entries/vavo_file_entry.h"
#include "identity/signable_entry.h"

namespace zuza {

class SignedFileEntry final : public SignedEntry {
 public:
  explicit SignedFileEntry(const VavoFileEntry& entry) : entry_(entry) {}

  void ToDictForKey(BencodedDict& out, bool use_key, const FolderKey& key) const override;
  std::span<const uint8_t, kSignatureSize> GetSignature() const override { return entry_.GetSig(); }
  std::span<const uint8_t, kUserKeySize> GetKeyBytes() const override { return entry_.GetUser(); }
  int64_t GetTime() const override { return entry_.time; }
  std::unique_ptr<StringSerializable> GetPathFmt() const override { return entry_.GetPathFmt(); }

 private:
  const VavoFileEntry& entry_;
};

class SignableFileEntry final : public SignableEntry {
 public:
  SignableFileEntry(VavoFileEntry& entry, std::function<int64_t()> next_event_id)
      : entry_(entry), next_event_id_(std::move(next_event_id)) {}

  void ToDictForKey(BencodedDict& out, bool use_key, const FolderKey& key) const override;
  std::span<const uint8_t, kSignatureSize> GetSignature() const override { return entry_.GetSig(); }
  std::span<const uint8_t, kUserKeySize> GetKeyBytes() const override { return entry_.GetUser(); }
  int64_t GetTime() const override { return entry_.time; }
  std::unique_ptr<StringSerializable> GetPathFmt() const override { return entry_.GetPathFmt(); }
  // Stamps the next event id as the entry's `otime`.
  void TakeNextEventId() override;
  void SetSignature(std::span<const uint8_t, kSignatureSize> signature) override;

 private:
  VavoFileEntry& entry_;
  const std::function<int64_t()> next_event_id_;
};

}  // namespace zuza
