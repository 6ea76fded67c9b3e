#pragma once
// Path macros: placeholders such as "%HOME%" that folder paths in the
// configuration file, in management-console commands and in transfer
// settings may contain, and their expansion.
//
// The built-in macros are "%HOME%" and "%DOWNLOADS%" (HOME and the default
// folders location as they were at the first call; never looked at again),
// "%FOLDERS_STORAGE%" (the folders storage path now) and "%USERPROFILE%"
// (HOME now). A caller's extra macros complete the table for its own call
// only: one folder's macros never leak into another folder's paths.
//
// Any thread may call these.

#include <map>
#include <string>
#include <vector>

namespace zuza {

// Macro name (percent signs included) -> value, names in strcmp order.
using PathMacros = std::map<std::string, std::string>;

// The built-in macros completed by extra: an extra entry replaces a built-in
// one of the same name, except "%USERPROFILE%", which is always HOME.
PathMacros GetPathMacros(const PathMacros& extra);
// Passes over the table of GetPathMacros(extra) in name order, each entry
// replacing the first occurrence of its name by its value; a macro named "/"
// is skipped for a "cloud:" text. Passes repeat while one replaced
// something, 16 at most, so later occurrences and names brought in by values
// are expanded too.
std::string ExpandPathMacros(const std::string& text, const PathMacros& extra);
// The names, in table order, that occur in the text and have an empty value:
// a path using them cannot be built.
std::vector<std::string> FindEmptyPathMacros(const std::string& text, const PathMacros& extra);

// The user-profile table: "%USERPROFILE%" with its value now. A folder the
// management console asks for keeps it as its macro values.
PathMacros GetUserProfileMacros();

// The folders storage path of the folders_storage_path setting; empty until
// the setting's setter first stores it.
std::string GetFoldersStoragePath();
// Called by the setter of the folders_storage_path setting.
void SetFoldersStoragePathValue(const std::string& path);

}  // namespace zuza
