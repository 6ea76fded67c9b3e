#pragma once
// The jobs of a transfer's events log (history_reporter/transfer_event_handler.h)
// and what they share.
//
// A flush makes one TransferEventsWriteContext per hour batch. Its
// FormatEventsJob turns the events into lines on the worker pool, its
// WriteEventsJob appends them to the hour file on the disk I/O service
// (drive id -2), setting the file aside when it grows past the size limit.
// ArchiveEventsLogJob, on the same service, zips what its
// TransferEventsArchiveContext names (or what its sweep finds) and deletes
// the plain files; its completion announces every zip to the core
// listeners. An archive that names a batch waits, requeued without a wake,
// until that batch has been written.
//
// Threads: a context is touched by one job at a time; completions run on
// the core message thread.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "history_reporter/history_event.h"
#include "jobs/worker_job.h"

namespace zuza {

class DiskIO;
class TransferEventsHost;
struct TransferEventsWriteContext;

struct TransferEventsArchiveContext {
  TransferEventsHost* host = nullptr;
  std::shared_ptr<DiskIO> diskIO;
  uint64_t folderId = 0;
  std::string jobId;
  std::vector<std::string> files;
  // Made by the write path: announced even once the transfer is gone.
  bool fromWriter = false;
  // A sweep: the directory and the wildcard of the names it looks at.
  std::string directory;
  std::string pattern;
  std::string skipName;
  // The batch whose write must be over first.
  std::weak_ptr<TransferEventsWriteContext> write;
};

struct TransferEventsWriteContext {
  std::shared_ptr<DiskIO> diskIO;
  std::string path;
  std::deque<std::shared_ptr<const HistoryEvent>> events;
  std::list<std::string> lines;
  int64_t lastEventTime = 0;
  int64_t maxFileSizeMiB = 0;
  std::vector<std::string> filesToArchive;
  std::shared_ptr<TransferEventsArchiveContext> archive;
};

class FormatEventsJob final : public Worker::Job {
 public:
  explicit FormatEventsJob(std::shared_ptr<TransferEventsWriteContext> context);

  // The event's line, ending in a line break: time, level, source, meta,
  // text and data, joined by " | ". Line breaks and backslashes in the texts
  // are written as \r, \n and \\, so a text cannot make a line of its own.
  static std::string FormatLine(const HistoryEvent& event);

  bool Run() override;
  void Complete() override;

 private:
  std::shared_ptr<TransferEventsWriteContext> context_;
};

class WriteEventsJob final : public Worker::Job {
 public:
  explicit WriteEventsJob(std::shared_ptr<TransferEventsWriteContext> context);

  bool Run() override;
  void Complete() override;

 private:
  std::shared_ptr<TransferEventsWriteContext> context_;
};

class ArchiveEventsLogJob final : public Worker::Job {
 public:
  explicit ArchiveEventsLogJob(std::shared_ptr<TransferEventsArchiveContext> context);

  bool Run() override;
  void Complete() override;

  // On the disk I/O service, waking it; completes on the core message thread.
  static void Queue(std::shared_ptr<TransferEventsArchiveContext> context);

 private:
  std::shared_ptr<TransferEventsArchiveContext> context_;
  std::vector<std::string> zips_;
};

}  // namespace zuza
