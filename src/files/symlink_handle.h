#pragma once
// SymlinkHandle: a local symbolic link that the handle can create. Write sets
// the target text that Create writes; nothing else reads or writes (those
// answer 0 or false and record nothing). Opened, deleted and timed like a
// file (FileHandle); times apply to the link itself.

#include <string>

#include "files/contentless_handle.h"
#include "files/file_handle.h"

namespace zuza {

class SymlinkHandle : public ContentlessHandle<FileHandle> {
 public:
  explicit SymlinkHandle(std::string path);

  // The bytes up to the first zero byte (or all of them) become target; its
  // new length.
  uint32_t Write(std::span<const uint8_t> data) override;
  // Whatever is at the path is unlinked first (a directory stays and makes
  // the link fail); an empty target fails.
  bool Create(bool executable) override;
  VavoHandleKind GetKind() override;

  // What Create writes into the link; empty at construction.
  std::string target;
};

}  // namespace zuza
