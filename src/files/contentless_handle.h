#pragma once
// ContentlessHandle: the answers of a handle on something without contents
// of its own to move (a folder, local or in a cloud store; a symbolic link,
// whose target is set apart): it is never sought, truncated, read, written
// or copied into, and records nothing when asked; ReadAt and WriteAt clear
// the result they are given. Base is the handle it stands on (a local file
// handle, a cloud handle), whose other operations stay its own; a handle
// that does one of these after all (a link's Write) overrides that one.
//
// Threads: as Base.

#include <cstdint>
#include <span>
#include <string>

#include "files/vavo_handle.h"

namespace zuza {

template <typename Base>
class ContentlessHandle : public Base {
 public:
  using Base::Base;

  bool Seek(uint64_t /*offset*/) override { return false; }
  bool Truncate(uint64_t /*size*/, int32_t* /*err*/) override { return false; }
  uint32_t Read(std::span<uint8_t> /*buffer*/) override { return 0; }
  uint32_t Write(std::span<const uint8_t> /*data*/) override { return 0; }
  uint32_t ReadAt(std::span<uint8_t> /*buffer*/, uint64_t /*offset*/, IoResult* result) override {
    if (result) *result = IoResult{};
    return 0;
  }
  uint32_t WriteAt(std::span<const uint8_t> /*data*/, uint64_t /*offset*/, IoResult* result) override {
    if (result) *result = IoResult{};
    return 0;
  }
  bool CopyFrom(const std::string& /*sourcePath*/, VavoHandleKind /*sourceKind*/) override { return false; }
};

}  // namespace zuza
