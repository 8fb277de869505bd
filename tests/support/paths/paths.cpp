#include "support/paths/paths.hpp"

#include <filesystem>
#include <string>

namespace tavik::test {

const char* tavik_binary_path() { return TAVIK_PATHS_BINARY; }
const char* source_dir() { return TAVIK_PATHS_SOURCE_DIR; }
const char* model_server_path() { return TAVIK_PATHS_MODEL_SERVER; }
const char* term_demo_path() { return TAVIK_PATHS_TERM_DEMO; }
const char* fs_test_child_path() { return TAVIK_PATHS_FS_TEST_CHILD; }
const char* file_history_rewind_child_path() { return TAVIK_PATHS_REWIND_CHILD; }

const char* test_binary_dir() {
  // Each test binary is written into the build folder of its tests.
  static const std::string dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  return dir.c_str();
}

}  // namespace tavik::test
