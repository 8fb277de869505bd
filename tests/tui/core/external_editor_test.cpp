// Starting the external editor: a real detached start of a stand-in "code" that records its
// arguments, the refusals, and the editor a prompt is edited in when none is configured.
// (Which editor and which arguments: tests/tui/input/external_editor_test.cpp.)

#include "tui/runner/external_editor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::external_editor {
namespace {

using tavik::testing::TempDir;

// Sets VISUAL and EDITOR for one test and puts the old values back.
class EditorEnv {
 public:
  // A null argument stands for a variable that is not set during the test, which differs from a
  // blank one.
  EditorEnv(const char* visual, const char* editor) {
    save("VISUAL", visual);
    save("EDITOR", editor);
  }
  ~EditorEnv() {
    for (auto& [name, value] : saved_) value ? tavik::env::set_override(name.c_str(), value->c_str()) : tavik::env::set_override(name.c_str(), std::nullopt);
  }

 private:
  void save(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string before the override, because the pointer from getenv
    // may not outlive a change to the environment.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? tavik::env::set_override(name, value) : tavik::env::set_override(name, std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ExternalEditor, StartsAKnownEditorDetachedAndRefusesATerminalOne) {
  TempDir dir("editor");
  const std::string record = (dir.path() / "args.txt").string();
  // The script writes one argument per line, preceded by "tty" if its input is still a terminal.
  const std::string code = dir.write("bin/code", "#!/bin/sh\n[ -t 0 ] && echo tty >> '" + record +
                                                     "'\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
  ::chmod(code.c_str(), 0755);
  {
    EditorEnv env((code + " --reuse-window").c_str(), nullptr);
    EXPECT_TRUE(open_detached(dir.path() / "src/a.rs", 42));
  }
  std::string seen;
  // A detached start returns before the script has finished, so the record is polled for up to 200
  // times 20 ms, about 4 seconds.
  for (int i = 0; i < 200 && seen.find("a.rs:42") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    seen = ss.str();
  }
  // The configured argument comes before the added ones. Exact equality also rules out a "tty"
  // line.
  EXPECT_EQ(seen, "--reuse-window\n-g\n" + (dir.path() / "src/a.rs").string() + ":42\n");

  const std::string vim = dir.write("bin/vim", "#!/bin/sh\ntouch '" + record + ".vim'\n");
  ::chmod(vim.c_str(), 0755);
  {
    EditorEnv env(vim.c_str(), nullptr);
    EXPECT_FALSE(open_detached(dir.path() / "src/a.rs", 1));
  }
  {
    EditorEnv env((dir.path() / "bin/missing/code").c_str(), nullptr);
    // A known editor name is not enough: a program that cannot be started must be reported as
    // false.
    EXPECT_FALSE(open_detached(dir.path() / "src/a.rs", 1));
  }
  {
    EditorEnv env(nullptr, nullptr);
    EXPECT_FALSE(open_detached(dir.path() / "src/a.rs", std::nullopt));
    EXPECT_EQ(terminal_editor_command(), "vi") << "a prompt can always be edited";
  }
  {
    // A blank VISUAL is passed over in favour of EDITOR, whose arguments are kept.
    EditorEnv env(" ", "nano -w");
    EXPECT_EQ(terminal_editor_command(), "nano -w");
  }
  // The wait gives a wrongly started vim time to leave its mark. Checking at once could pass too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record + ".vim"));
}

}  // namespace
}  // namespace tavik::tui::external_editor
