#include "support/scoped_working_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace zuza {

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& directory)
    : previous_(std::filesystem::current_path().string()) {
  EXPECT_EQ(chdir(directory.c_str()), 0) << directory;
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0) << previous_; }

}  // namespace zuza
