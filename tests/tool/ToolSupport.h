// Shared pieces of the tool-convention tests: a scratch folder and runs of the tool with
// the simulator's environment variables removed, as on a machine set up for real devices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ToolRunner.h"

namespace kavrix::test {

// The environment of a machine where nobody asked for the simulator.
inline constexpr const char* kNoSimulator = "-u KAVRIX_BACKEND -u KAVRIX_SIM_BENCH";

class ToolConventionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("kavrix_tool_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) const {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }
  // The tool without the simulator's variables, `environment` added; output and errors.
  int Run(const std::string& environment, const std::string& args, std::string& out) const {
    return RunToolIn(std::string(kNoSimulator) + " " + environment, args, out, true);
  }

  std::filesystem::path dir_;
};

}  // namespace kavrix::test
