#pragma once
// CommandFactoryTable: the command names a job runs and the factory of each
// one's request, in lookup order. Filled once on first use; the first entry
// whose name equals a command's "cmd" exactly makes its request.
//
// Threads: any (the table is never changed after it is made).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"

namespace zuza {
namespace VostrelCpu {

class AbstractRequest;
class ITaskCallback;

// Makes the request of a command; a command the request refuses throws
// std::runtime_error.
using CommandFactory = std::function<std::shared_ptr<AbstractRequest>(const BencodedDict&, ITaskCallback*)>;
using CommandFactoryTable = std::vector<std::pair<std::string, CommandFactory>>;

const CommandFactoryTable& GetCommandFactoryTable();
// The factory of the name; null when the table has none.
const CommandFactory* FindCommandFactory(std::string_view name);

}  // namespace VostrelCpu
}  // namespace zuza
