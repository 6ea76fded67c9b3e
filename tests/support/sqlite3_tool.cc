#include "support/sqlite3_tool.h"

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace zuza {

std::string Sqlite3Output(const std::string& path, const std::string& command) {
  const ProgramRun run = RunProgram("/usr/bin/sqlite3", {"-readonly", path, command}, "/");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  return run.output;
}

}  // namespace zuza
