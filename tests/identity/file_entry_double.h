#pragma once
// A file entry reduced to what folder keys and access lists read and write
// when they sign and check it. Its dictionary holds every field, and says
// which form the key asked for, so a change to any of them breaks the
// signature.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "identity/signable_entry.h"

namespace zuza {

class FileEntryDouble final : public SignableEntry {
 public:
  void ToDictForKey(BencodedDict& out, bool use_key, const FolderKey&) const override {
    out.SetText("path", path);
    out.SetInt64("otime", otime);
    out.SetInt64("time", time);
    out.SetString("user", user.data(), ptrdiff_t(user.size()));
    out.SetInt64("encrypted", use_key ? 1 : 0);
  }
  std::span<const uint8_t, kSignatureSize> GetSignature() const override { return sig; }
  std::span<const uint8_t, kUserKeySize> GetKeyBytes() const override { return user; }
  int64_t GetTime() const override { return time; }
  std::unique_ptr<StringSerializable> GetPathFmt() const override {
    class Path final : public StringSerializable {
     public:
      explicit Path(std::string text) : text_(std::move(text)) {}
      std::string ToString() const override { return text_; }

     private:
      std::string text_;
    };
    return std::make_unique<Path>(path);
  }
  void TakeNextEventId() override {
    otime = ++event_counter;
    changed = true;
  }
  void SetSignature(std::span<const uint8_t, kSignatureSize> signature) override {
    std::copy(signature.begin(), signature.end(), sig.begin());
    changed = true;
  }

  std::string path = "docs/a.txt";
  int64_t otime = 7;
  int64_t time = 1700000000;
  std::array<uint8_t, kUserKeySize> user{};
  int64_t event_counter = 100;
  std::array<uint8_t, kSignatureSize> sig{};
  bool changed = false;
};

}  // namespace zuza
