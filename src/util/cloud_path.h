#pragma once
// Recognises paths of folders kept in a cloud storage service. Such paths never
// reach the local file system: every local-path helper checks this first.

#include <cstring>

// True when the path begins with the six bytes "cloud:" (case-sensitive).
// Nothing else is examined; null is not a cloud path.
inline bool IsCloudPath(const char* path) {
  return path && strncmp(path, "cloud:", 6) == 0;
}
