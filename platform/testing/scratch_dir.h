// Test support: a fixture that runs each test in a fresh temporary directory, with the
// platform's environment variables cleared, and puts everything back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace slothost::platform {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "slothost-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::current_path(root_);
    ClearEnvironment();
  }

  void TearDown() override {
    ClearEnvironment();
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static void ClearEnvironment() {
    unsetenv("SLOTHOST_WINDIR");
    for (char d = 'A'; d <= 'Z'; ++d) unsetenv((std::string("SLOTHOST_DRIVE_") + d).c_str());
  }

  // The absolute path of `relative` inside the scratch directory.
  std::string Abs(const std::string& relative) const { return (root_ / relative).string(); }

  // Writes `contents` to `relative` (inside the scratch directory), making its directories.
  void Put(const std::string& relative, const std::string& contents) const {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
  }

  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
  }

  // The contents of `relative`, or "<missing>".
  std::string Get(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(root_ / relative);
  }

  // The names in directory `relative`, sorted, joined by spaces.
  std::string Names(const std::string& relative) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / relative)) {
      names.insert(entry.path().filename().string());
    }
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
  }

  static void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  std::filesystem::path root_;

 private:
  std::filesystem::path previous_;
};

}  // namespace slothost::platform
