/*
 * SetUp builds a tree under the system temp directory, clears the listed variables, then points
 * HOME and TAVIK_CONFIG_DIR into the tree; TearDown puts the variables back and deletes it. Code
 * under test that looks up its directory through the environment therefore lands on the same dir_
 * that write_config and config_text use.
 */
#pragma once
// A scratch home and configuration directory per test; the environment variables the
// configuration reads are saved and restored (the test binary is single-threaded).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace stdfs = std::filesystem;
}

namespace tavik::config::testing {

class ConfigFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the binary apart, and the test name keeps tests within
    // one run apart.
    root_ = stdfs::temp_directory_path() / ("tavik-config-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    // Only home is created. dir_ stays missing until something writes into it, which the
    // missing-file tests rely on.
    stdfs::create_directories(root_ / "home");
    home_ = root_ / "home";
    dir_ = root_ / "cfg";
    for (const char* name :
         {"HOME", "TAVIK_CONFIG_DIR", "RIRADIDUD_API_KEY", "OPENAI_API_KEY", "TAVIK_TEST_VAR", "ORG"}) {
      const char* v = std::getenv(name);
      // Unset is stored as nullopt, distinct from an empty string, so TearDown knows which
      // variables to unset.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      tavik::env::set_override(name, std::nullopt);
    }
    tavik::env::set_override("HOME", home_.c_str());
    tavik::env::set_override("TAVIK_CONFIG_DIR", dir_.c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        tavik::env::set_override(name.c_str(), value->c_str());
      } else {
        tavik::env::set_override(name.c_str(), std::nullopt);
      }
    }
    std::error_code ec;
    stdfs::permissions(root_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(root_, ec);
  }

  static void write_file(const stdfs::path& path, const std::string& text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_config(const std::string& text) { write_file(dir_ / "config.json", text); }
  std::string config_text() { return read_file(dir_ / "config.json"); }

  stdfs::path root_, home_, dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavik::config::testing
