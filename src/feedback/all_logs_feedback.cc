#include "feedback/all_logs_feedback.h"

#include <cinttypes>
#include <limits>
#include <regex>
#include <utility>

#include "base/log.h"
#include "base/string_parse.h"
#include "codec/zip_writer.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "feedback/feedback_host.h"
#include "files_controller/vavo_files_controller.h"
#include "logging/zklog.h"
#include "platform/monotonic_clock.h"
#include "settings/storage_path.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// The highest deflate level: the trees are large and sent once.
constexpr int kFileTreeZipLevel = 9;
// The largest entry the plain zip form can hold.
constexpr uint64_t kZip32Limit = 0xFFFFFFFFull;

}  // namespace

std::vector<std::string> SelectLogArchives(const std::vector<std::string>& listing, int64_t start, int64_t end) {
  static const std::regex kArchiveName("vavo.log.([0-9]+).zip$");
  std::vector<std::string> selected;
  const std::string* after = nullptr;
  int64_t after_distance = std::numeric_limits<int64_t>::max();
  for (const std::string& path : listing) {
    std::smatch match;
    if (!std::regex_search(path, match, kArchiveName)) continue;
    uint32_t time = 0;
    if (!StrToUInt32(match[1].str().c_str(), &time)) continue;
    const int64_t t = time;
    if (start != 0 && t < start) continue;
    if (end != 0 && t > end) {
      if (t - end < after_distance) {
        after_distance = t - end;
        after = &path;
      }
      continue;
    }
    selected.push_back(path);
  }
  if (after) selected.push_back(*after);
  return selected;
}

AllLogsFeedback::AllLogsFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io,
                                 uint32_t completion_queue, std::string url, bool include_file_tree, int64_t start,
                                 int64_t end)
    : BaseFeedback(std::move(link), std::move(disk_io), completion_queue, std::move(url)), start_(start), end_(end) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (FeedbackHost* host = GetLink()->host) logger_ = host->GetFeedbackLogger();
  if (include_file_tree) BuildFileTreeReports();
}

void AllLogsFeedback::BuildFileTreeReports() {
  FeedbackHost* host = GetLink()->host;
  if (!host) return;
  const std::string storage = GetStoragePath();
  if (storage.empty()) return;
  const uint32_t now = static_cast<uint32_t>(GetWallClockSeconds());
  for (const std::shared_ptr<BaseTransfer>& transfer : host->GetFeedbackTransfers()) {
    const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController();
    if (!files) continue;
    char name[64];
    snprintf(name, sizeof name, "/%" PRIu64 ".%u.report", transfer->GetId(), now);
    std::vector<ByteVector>& blocks = file_tree_reports_[storage + name];
    VavoNode* root = files->GetTree().GetRoot();
    auto add = [&blocks](const VavoNodeBase<VavoFileEntry>* node) {
      if (const VavoFileEntry* entry = node->GetData()) {
        ByteVector record;
        entry->Serialize(&record);
        blocks.push_back(std::move(record));
      }
    };
    add(root);
    for (VavoNode::_d_iterator it(root); !it.AtEnd(); ++it) add(it.Get());
  }
}

uint64_t AllLogsFeedback::GetStepCount() const {
  return file_tree_reports_.size() + (logger_ && !logger_->GetDirectory().empty() ? 1 : 0);
}

void AllLogsFeedback::Collect() {
  CollectLogs();
  CollectFileTreeReports();
}

void AllLogsFeedback::CollectLogs() {
  if (!logger_ || logger_->GetDirectory().empty()) {
    LogMasked(kLogFeedback, "FEEDBACK: log folder is not set");
    return;
  }
  logger_->Rotate(false);
  for (const std::string& path : SelectLogArchives(logger_->ListArchives(), start_, end_)) AddFile(path);
  AdvanceProgress();
}

void AllLogsFeedback::CollectFileTreeReports() {
  for (auto& [path, blocks] : file_tree_reports_) {
    uint64_t size = 0;
    for (const ByteVector& block : blocks) size += block.size();
    ZipFileWriter zip;
    bool written = zip.Create(path.c_str(), kFeedbackArchiveMode) &&
                   zip.OpenEntry("files.bin", kFileTreeZipLevel, size >= kZip32Limit);
    for (const ByteVector& block : blocks) {
      if (!written) break;
      written = zip.Write(block.data(), block.size());
    }
    // A failed archive is deleted by the writer and not sent.
    if (written && zip.Finish()) BaseFeedback::AddFile(path, true);
    AdvanceProgress();
  }
  file_tree_reports_.clear();
}

}  // namespace zuza
