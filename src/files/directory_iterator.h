#pragma once
// DirectoryIterator: the one way to list a folder, local or in cloud storage,
// one element at a time through an enumerator (DirectoryEnumImplBase). A
// listing that cannot be opened or read is not silent: it ends with one
// element that carries the errno-style code, so a walk reads GetError first
// and uses the name, type and record only when it is 0.
//
// An empty iterator is the end. Copies share one enumerator, which lives as
// long as the last of them. An enumerator and its iterators belong to one
// thread; nothing is locked.

#include <cstdint>
#include <memory>
#include <string>

namespace zuza {

// The type of a listed entry as the listing tells it, without a stat. The
// listing cannot tell devices, pipes and sockets, or anything on a file
// system that leaves the type unfilled: those are kUnknown.
enum class DirectoryEntryType : int32_t {
  kUnknown = 0,
  kFile = 1,
  kDirectory = 2,
  kSymlink = 3,
};

// Whether the listed folder may be reached through a symbolic link at the
// end of its path. A walk that must stay inside a tree refuses one: the link
// then ends the listing at once with ENOTDIR, as a file in its place would.
enum class RootSymlink : int32_t {
  kFollow,
  kRefuse,
};

class DirectoryEnumImplBase {
 public:
  virtual ~DirectoryEnumImplBase() = default;

  // Valid only on an element whose GetError is 0.
  virtual DirectoryEntryType GetEntryType() const = 0;
  // The enumerator's own record of the current entry (for the local one a
  // struct dirent), valid until the next Next; null on an error element.
  virtual const void* GetEntry() const = 0;
  // The code that ended the listing; 0 while it is good.
  virtual int32_t GetError() const = 0;
  // One path component, copied on each call.
  virtual std::string GetName() const = 0;
  // Moves on: true on a new entry or on the element of a read that just
  // failed; false at the normal end and after an error element.
  virtual bool Next() = 0;
  // Positioned on an entry or holding an error.
  virtual bool IsValid() const = 0;
};

class DirectoryIterator {
 public:
  // The end.
  DirectoryIterator() = default;
  // Opens the listing and stands on its first element, or is the end at once
  // (an empty folder, an empty path). A cloud path whose provider is none of
  // the served ones is a programming error that stops the process.
  explicit DirectoryIterator(const std::string& path, RootSymlink link = RootSymlink::kFollow);

  bool AtEnd() const { return !impl_; }
  // Becomes the end when the enumerator has no further element. Not at the
  // end.
  void Next();

  // The enumerator, standing on the current element. Not at the end.
  DirectoryEnumImplBase* operator->() const { return impl_.get(); }
  DirectoryEnumImplBase& operator*() const { return *impl_; }

 private:
  std::shared_ptr<DirectoryEnumImplBase> impl_;
};

}  // namespace zuza
