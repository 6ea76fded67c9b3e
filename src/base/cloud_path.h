#pragma once
// Paths of folders kept in a cloud storage service: "cloud:" followed by the
// provider, the account (or bucket owner), the container (bucket or share) and
// the object key, separated by any number of "/". Such paths never reach the
// local file system: every local-path helper checks IsCloudPath first. All of
// this is pure string work; any thread may call it.

#include <string>
#include <string_view>
#include <vector>

namespace zuza {

// True when the path begins with the six bytes "cloud:" (case-sensitive).
// Nothing else is examined; null is not a cloud path.
inline bool IsCloudPath(std::string_view path) {
  return path.starts_with("cloud:");
}
inline bool IsCloudPath(const char* path) {
  return path && IsCloudPath(std::string_view(path));
}

// A cloud path taken apart. A path that does not fit the form leaves every
// field empty; which providers are served is not checked here.
struct CloudPath {
  std::string provider;  // "s3", "azure", "af" or "gs"
  std::string account;
  std::string container;
  std::string key;  // keyTokens joined by single "/"; empty for the container root
  std::vector<std::string> keyTokens;

  // "cloud:/" and the non-empty parts of provider, account and container,
  // each followed by "/" but the last: "cloud://s3/acct/bucket", never a
  // trailing slash when container is set.
  std::string RootPath() const;
  // The root path, "/" and the key as it is stored: a key of "" leaves the
  // trailing slash, a key set verbatim keeps its own slashes.
  std::string ToString() const;
  // key becomes the text verbatim (callers name a parent or a child in the
  // same container with it); keyTokens its non-empty "/"-separated parts.
  void SetKey(std::string_view text);
  // Account and container are set and the provider is one that is served.
  bool IsValid() const;
};

CloudPath ParseCloudPath(std::string_view path);

}  // namespace zuza
