#pragma once
// The disk work that ends a download's use of its suffix file, queued as
// closures on the torrent's disk pool (forced: they run for a removed
// torrent too). Neither gives up half-way: a suffix that cannot be opened
// is a failed flush.
//
// Threads: queued and done on the core message thread; the file work on a
// disk thread. The torrent's flush state is set on the core thread.

#include <functional>

namespace zuza {

class TorrentFile;

// Flushes the suffix file to the device and, when that worked, closes both
// of the storage's handles. Then, on the core thread: flush_failed and
// flush_error tell the outcome, and done runs when given.
void QueueSuffixFlush(TorrentFile& torrent, std::function<void()> done);
// Closes both handles, unless the suffix handle has an upload in progress,
// which needs them kept; done runs on the core thread when given.
void QueueSuffixClose(TorrentFile& torrent, std::function<void()> done);

}  // namespace zuza
