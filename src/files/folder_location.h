#pragma once
// FolderLocation: where a folder lives, in the one form the daemon stores
// and compares, the canonical path (CanonicalizePath), with the verdict of
// the folder path rules (FolderPathRules: the directory root, its policy
// and the permitted locations) on it. It is made once for a folder request
// and handed down whole, so every check and the folder itself see the same
// path and the same verdict, and nothing below spells the path anew or asks
// the rules again.
//
// A path that leads to no directory yet resolves only partly (its links and
// spelling are known once the directory exists), so the folder settles its
// location after making the directory: the canonical path is computed again
// from the path it was made of.
//
// Threads: a value; any thread. The rules are asked only while it is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

// What a path is judged for by the folder path rules.
enum class FolderPathPurpose : int32_t {
  kLocation = 0,  // where a folder is
  kBrowse = 1,    // a directory offered while browsing for one
  kCreate = 2,    // a folder about to be created
};

// The rules a folder's path must pass. A refusal is reported by the caller
// as SE_FS_RESTRICTED_AREA.
class FolderPathRules {
 public:
  // Whether the rules allow the path for the purpose; when asked, leads_to
  // gets where the path leads under them (a relative path under their root,
  // each ".." after the links before it).
  virtual bool ValidateFolderPath(std::string_view path, FolderPathPurpose purpose,
                                  std::string* leads_to) const = 0;

 protected:
  ~FolderPathRules() = default;
};

class FolderLocation {
 public:
  // Under no rules: it passes for every purpose, and a new folder's
  // directory is its canonical path.
  explicit FolderLocation(std::string_view requested);

  // A new folder's location, judged by the rules for what the folder does
  // there: a folder on a directory that exists (a virtual folder on whatever
  // is there) is at its location, any other one makes its directory, the
  // one the rules say the canonical path leads to.
  static FolderLocation ForNewFolder(std::string_view requested, bool virtual_folder, const FolderPathRules& rules);
  // The directory a registered folder moves to: where the path leads under
  // the rules (a cloud path as it is), judged as a folder's location. The
  // canonical path is that directory's; without rules the path leads where
  // it says.
  static FolderLocation ForMove(std::string_view requested, const FolderPathRules* rules);

  // The path as asked for: the pretty path of a moved folder.
  const std::string& GetRequested() const { return requested_; }
  // The canonical path; empty when none was asked for.
  const std::string& GetPath() const { return path_; }
  // Where the path leads under the rules: the directory made for a new
  // folder, the one a folder moves to.
  const std::string& GetTarget() const { return target_; }
  // Whether the rules let a folder be at the location (kLocation) or make
  // its directory there (kCreate), as they judged it when it was made; a
  // location under no rules passes for either.
  bool Permits(FolderPathPurpose purpose) const;
  // Called once the directory exists: the canonical path is taken again from
  // the path it was made of.
  void Settle();

 private:
  FolderLocation(std::string requested, std::string target, std::string canonical_from);

  std::string requested_;
  std::string target_;
  // The text path_ is the canonical form of: the request for a new folder,
  // the target of a move.
  std::string canonical_from_;
  std::string path_;
  // The purpose the rules judged; none when no rules were asked.
  std::optional<FolderPathPurpose> judged_for_;
  bool permitted_ = true;
};

}  // namespace zuza
