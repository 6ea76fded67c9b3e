#pragma once
// The names of the files kept in directories named "invites" and
// "requests" are secrets: the my-devices folder names an invite's record by
// the invite's key and an access request's by its invite text. The folder
// is synchronised like any other, so every part of the daemon that logs a
// path (the scanner, the file controller, the storage index) would show
// them; the log masks them in every line it takes.

#include <cstddef>

namespace zuza {

// Replaces, in the line of len bytes at text, each path component that
// follows "/invites/" or "/requests/" and is at least as long as the mask
// by "[secret]"; the line only shrinks. Returns its new length.
size_t MaskSecretFileNames(char* text, size_t len);

}  // namespace zuza
