// The availability file: the peers' availability table that the controller's
// shutdown writes beside the databases, read back once at the next start and
// deleted. Its layout, little-endian: the magic, a SHA-1 of everything after
// the 24-byte header, a peer-record count (always 0 when written here), the
// entry-record count and records (info hash, version time), then the
// table's own block. Every count is checked against the bytes left, so a file cut short
// or made up is refused however its digest came out.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "core/core_sequence.h"
#include "entries/availability_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr uint8_t kMagic[4] = {'a', 'v', '1', 0};
constexpr size_t kDigestOffset = 4;
constexpr size_t kHeaderSize = 24;
constexpr size_t kPeerRecordSize = 24;

// Reads little-endian counts from the front of a span, refusing to run past
// its end.
class LittleEndianReader {
 public:
  explicit LittleEndianReader(std::span<const uint8_t> bytes) : rest_(bytes) {}

  std::optional<uint64_t> Read(size_t width) {
    if (rest_.size() < width) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{rest_[i]} << (8 * i);
    rest_ = rest_.subspan(width);
    return value;
  }
  // Skips count records of size bytes; false when they do not all fit.
  bool Skip(uint64_t count, size_t size) {
    if (count > rest_.size() / size) return false;
    rest_ = rest_.subspan(count * size);
    return true;
  }
  std::span<const uint8_t> rest() const { return rest_; }

 private:
  std::span<const uint8_t> rest_;
};

void AppendLittleEndian(ByteVector& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void VavoFilesController::SaveAvailability() {
  ZUZA_DCHECK_CORE_LOCKED();
  // Without a database folder the name would land in whatever directory the
  // process runs in.
  if (!folder_key_ || being_removed_ || GetDatabaseFolder().empty()) return;
  const std::string path = GetAvailabilityPath();
  const HashProvider& provider = folder_key_->GetHashProvider();
  const size_t info_hash_size = static_cast<size_t>(provider.NewInfoHasher()->DigestSize());
  ByteVector file;
  file.Append(kMagic, sizeof kMagic);
  file.resize(kHeaderSize, 0);
  AppendLittleEndian(file, 0, 4);
  const size_t count_at = file.size();
  AppendLittleEndian(file, 0, 8);
  uint64_t entries = 0;
  AvailabilityInfo::ForEachEntry(GetTree(), [&](VavoFileEntry& entry) {
    // Every record has the width the loader skips, whatever hash the entry
    // holds.
    const std::span<const uint8_t> hash = entry.info_hash.Bytes();
    const size_t taken = std::min(hash.size(), info_hash_size);
    file.Append(hash.data(), taken);
    file.resize(file.size() + (info_hash_size - taken), 0);
    AppendLittleEndian(file, static_cast<uint32_t>(entry.time), 4);
    ++entries;
  });
  for (size_t i = 0; i < 8; ++i) file[count_at + i] = static_cast<uint8_t>(entries >> (8 * i));
  peer_availability_.Serialize(file);
  std::unique_ptr<BaseHash> sha1 = provider.NewSha1Hasher();
  sha1->Update(file.data() + kHeaderSize, file.size() - kHeaderSize);
  const ByteVector digest = sha1->Final();
  if (digest.size() != kHeaderSize - kDigestOffset) return;
  std::copy(digest.begin(), digest.end(), file.begin() + kDigestOffset);
  if (!WriteWholeFile(path.c_str(), file.data(), file.size()))
    LogLine("FC[%O]: failed to write '%s'", GetLogKey(), path.c_str());
}

void VavoFilesController::LoadAvailability() {
  const std::string path = GetAvailabilityPath();
  LogLine("FC[%O]: start reading '%s'", GetLogKey(), path.c_str());
  const std::optional<ByteVector> file = ReadWholeFile(path.c_str(), kNoSizeCap);
  if (!file) {
    LogLine("FC[%O]: failed to read '%s'", GetLogKey(), path.c_str());
    return;
  }
  const std::span<const uint8_t> bytes(file->data(), file->size());
  if (bytes.size() < kHeaderSize + 4) {
    LogLine("FC[%O]: failed to load availability info from '%s': file is too short", GetLogKey(),
            path.c_str());
    return;
  }
  if (memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    LogLine("FC[%O]: failed to load availability info from '%s': wrong magic", GetLogKey(), path.c_str());
    return;
  }
  std::unique_ptr<BaseHash> sha1 = folder_key_->GetHashProvider().NewSha1Hasher();
  sha1->Update(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize);
  const ByteVector digest = sha1->Final();
  if (digest.size() != kHeaderSize - kDigestOffset ||
      memcmp(digest.data(), bytes.data() + kDigestOffset, digest.size()) != 0) {
    LogLine("FC[%O]: failed to load availability info from '%s': wrong hash", GetLogKey(), path.c_str());
    return;
  }
  // The peer and entry records are passed over: only the table is kept.
  LittleEndianReader reader(bytes.subspan(kHeaderSize));
  const std::optional<uint64_t> peers = reader.Read(4);
  const size_t info_hash_size =
      static_cast<size_t>(folder_key_->GetHashProvider().NewInfoHasher()->DigestSize());
  std::optional<uint64_t> entries;
  if (peers && reader.Skip(*peers, kPeerRecordSize)) entries = reader.Read(8);
  if (!entries || !reader.Skip(*entries, info_hash_size + 4) || !peer_availability_.Load(reader.rest())) {
    LogLine("FC[%O]: failed to load availability info from '%s': file is too short", GetLogKey(),
            path.c_str());
    return;
  }
  LogLine("FC[%O]: end reading '%s'", GetLogKey(), path.c_str());
  unlink(path.c_str());
}

}  // namespace zuza
