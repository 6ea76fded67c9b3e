#pragma once
// TorrentSession: the process-wide state of the piece-transfer engine. For
// now the flag that the engine is shutting down, read by the core thread's
// tick and by chunk writers to skip work that would outlive the engine.
//
// Threads: any thread reads the flag; the engine's shutdown (and tests) set
// it.

namespace zuza {

class TorrentSession {
 public:
  // False until the session's shutdown begins.
  static bool IsShuttingDown();
  static void SetShuttingDown(bool value);
};

}  // namespace zuza
