// JSON arrives from the web UI, the API and service replies: any bytes must
// leave a tree (possibly partial) that every text form can write, and whose
// JSON reads back to the same tree.
#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "codec/benc_emitters.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogWriter quiet;
  InstallLogWriter(&quiet);

  auto parsed = BencJson::FromText(reinterpret_cast<const char*>(data), static_cast<ptrdiff_t>(size));
  BencodedList& root = parsed->Root();
  if (root.Size() > 1) abort();

  std::string out;
  DebugTextWriter::Write(out, root, 0);
  WriteXml(out, "r", root, 0);
  WriteKeyValueText(out, root, "");

  std::string json = root.ToJson();
  if (json.find('\0') != std::string::npos) abort();
  BencJson again;
  if (again.Parse(json.c_str()) != kJsonOk || again.Parse(nullptr) != kJsonOk) abort();
  if (again.Root().Size() != 1 || !again.Root().At(0)->Equals(root)) abort();
  return 0;
}
