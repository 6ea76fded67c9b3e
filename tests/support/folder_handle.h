#pragma once
// Folder handles for tests of the libraries that hold folders only by the
// pointer the core notifications pass (BaseTransfer*) and read them through
// an interface of their own: the handle is the address of the test's record
// of the folder, which the test's fake of that interface reads back. The
// code under test never dereferences it.

namespace zuza {

class BaseTransfer;

template <typename Record>
BaseTransfer* FolderHandle(Record& record) {
  return reinterpret_cast<BaseTransfer*>(&record);
}

template <typename Record>
Record& FolderRecord(const BaseTransfer& handle) {
  return *reinterpret_cast<Record*>(const_cast<BaseTransfer*>(&handle));
}

}  // namespace zuza
