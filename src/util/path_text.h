#pragma once
// Path text: taking "/"-separated paths apart and testing whether one path
// text lies inside another. Pure text work: nothing here looks at the file
// system, so "." and ".." are ordinary characters (canonical comparisons are
// CanonicalPathVector's).
//
// Conventions of util_posix.h: C-string results marked malloc'd are freed by
// the caller and are null when memory runs out; a null path where one is
// required is reported as an assertion failure. Any thread may call these.

#include <string>

// Position after the last "/": the whole text without one, the empty tail
// for a text ending in "/".
const char* PathFileName(const char* path);
// Position after the last "." of the last component, or null when that
// component has none.
const char* PathExtension(const char* path);
// malloc'd copy without the last "." of the last component and what follows
// it; a copy of the whole path when that component has no ".".
char* PathStripExtension(const char* path);
// malloc'd text before the last "/" and malloc'd text after it; without a
// "/" the directory is empty and the name is the whole text. False (both
// null) on a null path or when memory runs out.
bool SplitPath(const char* path, char** directory, char** name);
// malloc'd path + "." + extension; a copy of the path for a null extension.
char* AppendExtension(const char* path, const char* extension);

// In place: a text longer than 3 bytes loses its trailing "/" characters, but
// its first 3 bytes always stay.
void StripTrailingSlashes(char* path);
// In place: cuts the text at its last "/", or just after it when it is among
// the first 3 bytes (so "/a" becomes "/"). A text without "/" stays.
void CutAtLastSlash(char* path);
// The component *cursor starts with (up to the next "/", so "" for a leading
// "/") as a per-thread temporary (KeepThreadTemp2, util/string/zkstr.h).
// *cursor then moves past the run of "/" after it, and becomes null after
// the last component. A null or empty *cursor gives null.
const char* NextPathComponentTemp(const char** cursor);

// The directory text is shorter than the path, a prefix of it, and followed
// by "/" in the path. Texts are compared as they are: a directory given with
// a trailing "/" contains nothing.
bool IsPathUnder(const std::string& directory, const std::string& path);
// The part of the path after the directory and its "/". A path not under the
// directory is reported; the answer is then what follows the directory's
// length and one more byte (empty when the path is not that long).
std::string PathRelativeTo(const std::string& directory, const std::string& path);
