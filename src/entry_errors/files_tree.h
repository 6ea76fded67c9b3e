#pragma once
// FilesTree: a set of file paths of one folder as a tree of folder names and
// file names, with the number of files below each node, listed page by page.
// The warnings of files no peer can supply and of invalidated files hold one.
//
// Trees are held by std::shared_ptr; a merge shares the other tree's folders
// it did not have instead of copying them, so a change through either tree
// shows in both. Names are ordered bytewise up to their first NUL.
//
// Changes mark a node dirty; Finalize brings the listing vectors and the
// totals up to date, and only a finalised tree may be listed. Misuse (a node
// without a parent, a path that is not there) is reported with LOG_ASSERT and
// changes nothing.
//
// Threads: the core message thread under the core lock; no locks inside.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"

namespace zuza {

class VavoNode;

class FilesTree {
 public:
  FilesTree() = default;
  FilesTree(const FilesTree&) = delete;
  FilesTree& operator=(const FilesTree&) = delete;

  // The child folder of that name, made empty when missing.
  std::shared_ptr<FilesTree> GetOrCreateChild(std::string_view name);
  // Null when there is no such child.
  std::shared_ptr<FilesTree> FindChild(std::string_view name) const;
  // True when the name was new (was there).
  bool AddFileName(std::string_view name);
  bool EraseFileName(std::string_view name);
  // True when the child was there.
  bool EraseChild(std::string_view name);

  // Rebuilds the listing vectors of dirty nodes and every node's total;
  // returns the number of files in this node and below.
  uint64_t Finalize();
  // The number of files in this node and below, as of the last Finalize.
  uint64_t GetTotal() const { return total_; }
  // Writes "folders" (names, or in recursive mode {"name", "tree"} with each
  // child's full listing) and "files": from item start of the folders
  // followed by the files, at most count items (0: all). Recursive listings
  // list every folder from start, whatever count says.
  void List(BencodedDict* dict, bool recursive, uint64_t start, uint64_t count) const;
  // Fills an empty tree from its recursive listing; missing or malformed
  // parts are skipped. The caller finalises.
  void FromDict(const BencodedDict& dict);
  // Adds the other tree's folders and files, then finalises.
  void Merge(const FilesTree& other);
  // Detaches the file or folder at the path (its names from this node) and
  // returns it in a new tree of the same shape; folders left without files
  // on the way are pruned. Null when nothing was detached.
  std::shared_ptr<FilesTree> RemovePath(std::span<const std::string> path);

  // The entry-tree node's path, taken from its name and its ancestors'.
  void AddNode(VavoNode& node);
  // Erases the node's name from its folder's node, pruning children left
  // empty; true when a name was erased.
  bool RemoveNode(VavoNode& node);
  bool ContainsNode(VavoNode& node) const;

  // The first file name met depth first, a node's files before its children;
  // empty when there is none.
  std::string FirstFileName() const;

 private:
  using Children = std::map<std::string, std::shared_ptr<FilesTree>, BencKeyLess>;
  using Files = std::set<std::string, BencKeyLess>;

  // Erases the name from the files of the node the ancestors' names lead to.
  bool RemoveBelow(std::span<VavoNode* const> ancestors, std::string_view name);
  // A new finalised tree holding child under name.
  static std::shared_ptr<FilesTree> WrapChild(std::string_view name, std::shared_ptr<FilesTree> child);

  Children children_;
  // Valid after Finalize, like total_.
  std::vector<Children::const_iterator> folder_names_;
  Files files_;
  std::vector<Files::const_iterator> file_names_;
  uint64_t total_ = 0;
  bool folders_dirty_ = false;
  bool files_dirty_ = false;
};

}  // namespace zuza
