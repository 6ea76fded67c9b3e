#pragma once
// The pieces of the agent's share status reports that other reports (the
// console's detailed-information action) use as well: the daemon's global
// errors, a transfer's traffic figures and sizes, and the text of a file
// warning.
//
// Threads: the core message thread, under the core lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

class BencodedDict;
class FolderSizeStats;
struct TransferCounters;

// Adds "errors": {"code", "description"} per active entry of the core error
// registry, its pending checks refreshed first, leaving out the codes about
// the console connection itself (no network, no management server, its
// fingerprint). Returns the number of entries listed; none without a
// registry.
size_t AddGlobalErrors(BencodedDict& dict);

// "eta", "diff" and "transferred" ({"up", "down"}, "files_down" with the
// latter), "speed" ({"up", "down", "disconnects"}), "connections" and
// "activeConnections", every value a 64-bit integer.
void WriteTransferStats(BencodedDict& dict, const TransferCounters& counters);

// The six 64-bit counts of a size dictionary: total, selected and synced,
// each as files and bytes.
void WriteTransferSize(BencodedDict& dict, const FolderSizeStats& sizes);

// A file warning's text: none for no file, one_file with the path for one,
// several_files with the path and the number of the other files for more.
// The texts are this system's own fixed texts (a %s, then a %d).
std::optional<std::string> FormatFileWarning(uint64_t count, std::string_view first_file,
                                             const char* one_file, const char* several_files);

}  // namespace zuza
