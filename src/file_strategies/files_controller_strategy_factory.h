#pragma once
// Which strategy a folder gets. The first matching rule decides, so an
// archive folder is one whatever its key and selection, and a folder on a
// read-only file system is one even with a key that grants writing.
//
// Threads: the core message thread under the core lock, as the strategies.

#include <memory>

namespace zuza {

class FilesControllerStrategy;
class FilesControllerAccess;

// The kinds of strategy, one per class, in the order in which
// ChooseStrategyKind tries them; kReadOnly stays the last.
enum class StrategyKind {
  kArchive,
  kReadOnlyFS,
  kSelectiveReadWrite,
  kWebSelectiveRW,
  kSelectiveReadOnly,
  kWebSelectiveRO,
  kShareFilesRW,
  kShareFilesRO,
  kReadWrite,
  kReadOnly,
};

// The class name of the kind ("ReadWriteStrategy").
const char* StrategyClassName(StrategyKind kind);

// The kind the controller's folder gets as it is now: the controller's
// archive and selective flags, the folder setting fs_read_only, the key's
// write access, the virtual controller and the global setting
// enable_placeholders decide.
StrategyKind ChooseStrategyKind(const FilesControllerAccess& controller);

// The strategy of that kind for the controller, OnCreated already run.
std::shared_ptr<FilesControllerStrategy> CreateFilesControllerStrategy(FilesControllerAccess& controller);

}  // namespace zuza
