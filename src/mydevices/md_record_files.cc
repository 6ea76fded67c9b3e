#include "mydevices/md_record_files.h"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/hash.h"
#include "files/file_handle.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "mydevices/md_serializable.h"
#include "platform/descriptor_io.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

ByteVector Sha1Of(const ByteVector& bytes) {
  Sha1 digest;
  digest.Update(bytes);
  return digest.Final();
}

// The whole dictionary the bytes hold, or none.
std::optional<BencodedDict> ParseWholeDict(const ByteVector& bytes) {
  BencEntity parsed;
  if (bytes.empty() || !ParseBencodedWhole(bytes.data(), bytes.size(), &parsed) || !parsed.IsDict())
    return std::nullopt;
  return std::move(*parsed.AsDict());
}

// Deletes and creates the file anew with the bytes, then reports the path.
bool WriteInPlace(const std::string& path, const ByteVector& bytes, VavoFolderScanner* scanner) {
  FileHandle file(path);
  bool written = file.Open(OpenMode::kNewFile, OpenOptions{}) &&
                 file.Write(std::span<const uint8_t>(bytes.data(), bytes.size())) == bytes.size();
  if (!written) {
    LogMasked(kLogMyDevices, "MD: Failed to save bencode to file %s : %d", MdLoggedPath(path).c_str(),
              file.lastError.load());
  }
  file.Close();
  if (scanner) scanner->NotifyPathChanged(path, true);
  return written;
}

}  // namespace

std::string MdLoggedPath(std::string_view path) {
  const size_t name = path.rfind('/');
  if (name == std::string_view::npos) return std::string(path);
  const std::string_view directory = path.substr(0, name);
  const size_t parent = directory.rfind('/');
  const std::string_view last = parent == std::string_view::npos ? directory : directory.substr(parent + 1);
  if (last != "invites" && last != "requests") return std::string(path);
  return std::string(path.substr(0, name + 1)) + "[secret]";
}

bool LoadBencodeFile(const std::string& path, BencodedDict* dict) {
  const std::string logged = MdLoggedPath(path);
  LogMasked(kLogMyDevices, "MD: Loading bencode from file %s", logged.c_str());
  const std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), kMdRecordFileCap);
  if (!bytes || bytes->empty()) {
    LogMasked(kLogMyDevices, "MD: Failed to load bencode from file %s", logged.c_str());
    return false;
  }
  std::optional<BencodedDict> parsed = ParseWholeDict(*bytes);
  if (!parsed) return false;
  *dict = std::move(*parsed);
  return true;
}

bool SaveBencodeFile(const std::string& path, const BencodedDict& dict, VavoFolderScanner* scanner) {
  LogMasked(kLogMyDevices, "MD: Saving bencode to file %s", MdLoggedPath(path).c_str());
  const ByteVector encoded = dict.Encode();
  if (encoded.empty()) return false;
  return WriteInPlace(path, encoded, scanner);
}

int UpdateBencodedFile(const MdSerializable& record, const std::string& path, VavoFolderScanner* scanner) {
  const std::string logged = MdLoggedPath(path);
  LogMasked(kLogMyDevices, "MD: Updating bencoded file %s", logged.c_str());
  BencodedDict dict;
  std::optional<ByteVector> previous_digest;
  {
    FileHandle file(path);
    if (!file.Open(OpenMode::kRead, OpenOptions{})) {
      LogMasked(kLogMyDevices, "MD: File %s doesn't exists, create a new one", logged.c_str());
    } else if (std::optional<ByteVector> bytes = ReadWholeDescriptor(file.GetDescriptor(), kMdRecordFileCap);
               bytes && !bytes->empty()) {
      BencEntity parsed;
      // Bytes after the dictionary make the file count as empty: it is
      // written anew from the record alone.
      if (ParseBencodedWhole(bytes->data(), bytes->size(), &parsed)) {
        previous_digest = Sha1Of(*bytes);
        if (BencodedDict* held = parsed.AsDict()) dict = std::move(*held);
      }
    }
  }
  if (const int saved = record.Save(&dict); saved != 0) return saved;
  const ByteVector encoded = dict.Encode();
  if (encoded.empty()) return kMdRecordNotEncoded;
  if (previous_digest && Sha1Of(encoded) == *previous_digest) {
    LogMasked(kLogMyDevices, "MD: File content was not changed, skip saving: %s", logged.c_str());
    return 0;
  }
  return WriteInPlace(path, encoded, scanner) ? 0 : kMdRecordNotWritten;
}

}  // namespace zuza
