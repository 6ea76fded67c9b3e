#pragma once
// A fresh directory under TMPDIR (or /tmp) for one test, removed with
// everything in it when the object goes, unless the test asked to keep it
// (a failed run's logs and folders, for whoever looks into the failure).

#include <string>

namespace zuza {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(const std::string& relative) const;

  // Writes a file (parents must exist) and returns its path.
  std::string WriteFile(const std::string& relative, const std::string& contents) const;
  // Creates the directory and its missing parents; returns its path.
  std::string MakeDirs(const std::string& relative) const;
  // A symbolic link at relative pointing at target; returns its path.
  std::string Symlink(const std::string& relative, const std::string& target) const;

  // The directory stays on disk when the object goes.
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace zuza
