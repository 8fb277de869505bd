#pragma once
// Paths a test needs: the tavik binary under test, the helper programs tests run as children, the
// source tree (fixtures, golden files) and the folder of the running test binary. Every test file
// sees these macros; they are calls, not string literals, so that no test's compile line names its
// own tree.

namespace tavik::test {

const char* tavik_binary_path();
const char* source_dir();
const char* test_binary_dir();
const char* model_server_path();
const char* term_demo_path();
const char* fs_test_child_path();
const char* file_history_rewind_child_path();

}  // namespace tavik::test

#define TAVIK_BINARY_PATH (::tavik::test::tavik_binary_path())
#define TAVIK_SOURCE_DIR (::tavik::test::source_dir())
#define TAVIK_TEST_BINARY_DIR (::tavik::test::test_binary_dir())
#define TAVIK_MODEL_SERVER_PATH (::tavik::test::model_server_path())
#define TAVIK_TERM_DEMO_PATH (::tavik::test::term_demo_path())
#define FS_TEST_CHILD (::tavik::test::fs_test_child_path())
#define FILE_HISTORY_REWIND_CHILD (::tavik::test::file_history_rewind_child_path())
