#pragma once
// AllLogsFeedback: a report that carries the logger's archives and, when
// asked, one file-tree report per folder or transfer job.
//
// The logs: Collect rotates the log now (its current content becomes the
// newest archive) and queues the archives of the time range, as they are,
// kept after sending (SelectLogArchives). The file-tree reports: the
// constructor, on the core thread, serialises every entry of each
// transfer's tree (depth first from the root) into memory, because the
// trees are core state; Collect writes each into its own archive,
// "<storage>/<transfer id>.<seconds>.report" with the one entry
// "files.bin", deleted after sending.
//
// Threads: as BaseFeedback.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "feedback/base_feedback.h"

namespace zuza {

class LogClass;

// The archives of the listing (in its order) whose name ends in
// "vavo.log.<seconds>.zip" and whose seconds lie in [start, end] (0 leaves a
// side open), then the one nearest after end: it holds the lines up to the
// end of the range. Any thread.
std::vector<std::string> SelectLogArchives(const std::vector<std::string>& listing, int64_t start, int64_t end);

class AllLogsFeedback : public BaseFeedback {
 public:
  // Core thread, under the core lock: builds the file-tree reports when
  // include_file_tree is set.
  AllLogsFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io, uint32_t completion_queue,
                  std::string url, bool include_file_tree, int64_t start, int64_t end);

 protected:
  uint64_t GetStepCount() const override;
  // The logs, then the file-tree reports.
  void Collect() override;
  void CollectLogs();
  void CollectFileTreeReports();
  // Queues the file as it is, kept after sending.
  void AddFile(const std::string& path) { BaseFeedback::AddFile(path, false); }

  int64_t GetStart() const { return start_; }
  int64_t GetEnd() const { return end_; }

 private:
  void BuildFileTreeReports();

  const int64_t start_;
  const int64_t end_;
  LogClass* logger_ = nullptr;
  // Report path to its serialised entries, one block per entry: made on the
  // core thread, written out and dropped by Collect.
  std::map<std::string, std::vector<ByteVector>> file_tree_reports_;
};

}  // namespace zuza
