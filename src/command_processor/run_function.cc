#include "command_processor/run_function.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/strfmt.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/message_thread.h"
#include "files/path_lookup.h"
#include "platform/path_macros.h"
#include "scripts/execute_script_job.h"

namespace zuza {
namespace VostrelCpu {

namespace {

constexpr char kMalformedRunFunction[] = "runfunction is incorrectly formatted";

// The bytes before the first NUL.
std::string TextOf(const ByteVector& bytes) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  return std::string(begin, strnlen(begin, bytes.size()));
}

// A string as it is, any other value as its JSON text.
std::string ValueText(const BencEntity& value) {
  if (!value.IsString()) return value.ToJson();
  size_t length = 0;
  const char* bytes = value.GetStringPtr(&length);
  return std::string(bytes, length);
}

std::string Transformed(std::string value, const BencodedList* transforms) {
  if (!transforms) return value;
  for (size_t i = 0; i < transforms->Size(); ++i) {
    const std::string name = transforms->GetString(i);
    if (name == "expandVars") {
      value = ExpandPathMacros(value, PathMacros());
    } else if (name == "normalizePath") {
      value = CanonicalizePath(value);
    } else {
      throw std::runtime_error("Unsupported transformation function: " + name);
    }
  }
  return value;
}

ExecuteScriptJob::Environment BuildEnvironment(const BencodedList& args) {
  ExecuteScriptJob::Environment environment;
  for (size_t i = 0; i < args.Size(); ++i) {
    const BencodedDict* arg = args.GetDictConst(i);
    const BencEntity* value = arg ? arg->Find("value") : nullptr;
    if (!value) throw std::runtime_error(kMalformedRunFunction);
    std::string name = arg->GetString("name");
    if (name.empty()) name = "_" + std::to_string(i + 1);
    environment.emplace_back(std::move(name), Transformed(ValueText(*value), arg->GetListConst("transforms")));
  }
  for (const auto& [macro, value] : GetPathMacros(PathMacros())) {
    if (macro.size() > 2 && macro.front() == '%' && macro.back() == '%')
      environment.emplace_back(macro.substr(1, macro.size() - 2), value);
  }
  return environment;
}

}  // namespace

ScriptSignalListener::~ScriptSignalListener() = default;

RunFunction::RunFunction(const BencodedDict& command, ITaskCallback* callback)
    : AbstractRequest(command, callback), connector_(std::make_shared<SignalConnector>(this)) {}

RunFunction::~RunFunction() { connector_->Detach(); }

bool RunFunction::Execute(RequestList& /*active*/) {
  const BencodedDict& command = GetCommand();
  const std::string lang = command.GetString("lang");
  const std::string name = command.GetString("name");
  const std::string text = command.GetString("text");
  const BencodedList* args = command.GetListConst("args");
  if (lang.empty() || name.empty() || text.empty() || !args) throw std::runtime_error(kMalformedRunFunction);
  const std::string shell = command.GetString("shell");
  if (shell.empty()) {
    CompleteWithError(FormatString("This agent does not support scripts in %s, shell=%s", lang.c_str(), shell.c_str()));
    return false;
  }
  ExecuteScriptJob::Environment environment = BuildEnvironment(*args);
  std::string cwd = command.GetString("cwd");
  if (cwd.empty()) cwd = GetFoldersStoragePath();
  ExecuteScriptJobPtr job(new ExecuteScriptJob(ScriptDescriptor{text, shell, lang},
                                               ExpandPathMacros(cwd, PathMacros()), false, name,
                                               std::move(environment)));
  ConnectScriptSignals(*job);
  callback()->LaunchScript(job);
  return true;
}

void RunFunction::ConnectScriptSignals(ExecuteScriptJob& job) {
  std::shared_ptr<SignalConnector> connector = connector_;
  connections_.push_back(job.Finished.Connect([connector](int32_t code) {
    connector->Deliver([code](ScriptSignalListener& target) { target.OnScriptExit(code); });
  }));
  connections_.push_back(
      job.OutputChunk.Connect([connector](const ByteVector& chunk, uint64_t count, bool from_stderr) {
        connector->Deliver(
            [&chunk, count, from_stderr](ScriptSignalListener& target) { target.OnScriptOutput(chunk, count, from_stderr); });
      }));
  connections_.push_back(job.Started.Connect([connector](IScriptControl* control) {
    connector->Deliver([control](ScriptSignalListener& target) { target.OnScriptControl(control); });
  }));
}

void RunFunction::OnScriptOutput(const ByteVector& chunk, uint64_t count, bool from_stderr) {
  ByteVector& buffer = from_stderr ? stderr_ : stdout_;
  const size_t taken = static_cast<size_t>(std::min<uint64_t>(count, chunk.size()));
  buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(taken));
}

void RunFunction::OnScriptControl(IScriptControl* control) {
  control_.store(control);
  // A cancel that came before the script started stops it now.
  if (cancelled_.load()) {
    control->Stop();
    // Released on the core message thread, where the request's
    // connections may go.
    PostCallbackToMessageThread([held = std::move(awaiting_start_)] {});
  }
}

void RunFunction::Cancel(bool /*remove_folder*/) {
  cancelled_.store(true);
  if (IScriptControl* control = control_.load()) {
    control->Stop();
  } else {
    connector_->Locked([this] { awaiting_start_ = shared_from_this(); });
  }
  callback()->RemoveRequest(shared_from_this());
}

void RunFunction::OnScriptExit(int32_t code) {
  // The reply drops the job's reference. The request goes on a later pass:
  // this call still needs it, and its connections must not be dropped
  // under the connector's mutex, which the other signals take after their
  // own.
  PostCallbackToMessageThread([held = shared_from_this()] {});
  awaiting_start_.reset();
  control_.store(nullptr);
  if (cancelled_.load()) return;
  // One byte is the line end the launcher adds when the stream closes.
  if (stderr_.size() > 1) {
    CompleteWithError(TextOf(stderr_));
  } else if (code == 0) {
    CompleteWithOutput(stdout_);
  } else {
    CompleteWithError("Failed to execute script, err=" + std::to_string(code) + "\n" + TextOf(stdout_));
  }
}

void RunFunction::CompleteWithOutput(const ByteVector& output) {
  if (!output.empty()) {
    BencJson json;
    const auto* text = reinterpret_cast<const char*>(output.data());
    const bool whole =
        json.Parse(text, static_cast<ptrdiff_t>(output.size())) == kJsonOk && json.Parse(nullptr) == kJsonOk;
    if (whole && json.Root().Size() > 0) {
      Complete(BencView(*json.Root().At(0)));
      return;
    }
  }
  Complete(TextOf(output));
}

}  // namespace VostrelCpu
}  // namespace zuza
