// The external editor: which command VISUAL/EDITOR name, how it is split, which programs count as
// graphical editors and how the file and line are handed over; a real detached start of a
// stand-in "code" that records its arguments.

#include "tui/runner/external_editor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace tavik::tui::external_editor {
namespace {

using tavik::testing::TempDir;

// Sets VISUAL and EDITOR for one test and puts the old values back.
class EditorEnv {
 public:
  EditorEnv(const char* visual, const char* editor) {
    save("VISUAL", visual);
    save("EDITOR", editor);
  }
  ~EditorEnv() {
    for (auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  void save(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ExternalEditor, ChoosesSplitsAndRecognisesTheEditor) {
  {
    EditorEnv env("   ", "code --new-window");
    EXPECT_EQ(editor_command(), "code --new-window");
    const SplitCommand split = split_command(editor_command());
    EXPECT_EQ(split.program, "code");
    EXPECT_EQ(split.args, (std::vector<std::string>{"--new-window"}));
  }
  {
    EditorEnv env("subl -w", "code");
    EXPECT_EQ(editor_command(), "subl -w");  // VISUAL wins
  }
  {
    EditorEnv env(nullptr, nullptr);
    EXPECT_EQ(editor_command(), "");
    EXPECT_FALSE(open_detached("/tmp/x", std::nullopt));
  }
  EXPECT_EQ(split_command("\t").program, "\t");
  EXPECT_EQ(split_command("\"/opt/my editor/code\" -n").program, "\"/opt/my");

  struct Case {
    const char* program;
    std::optional<std::string> key;
  };
  const Case cases[] = {{"code", "code"},         {"CODE", "code"},         {"/usr/bin/gedit", "gedit"},
                        {"C:\\bin\\gedit", "gedit"}, {"code.exe", std::nullopt}, {"vim", std::nullopt},
                        {"nano", std::nullopt},     {"notepad++", "notepad++"}, {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(editor_key(c.program), c.key) << c.program;

  EXPECT_EQ(file_arguments("code", "/w/a.rs", 12), (std::vector<std::string>{"-g", "/w/a.rs:12"}));
  EXPECT_EQ(file_arguments("cursor", "/w/a.rs", std::nullopt), (std::vector<std::string>{"/w/a.rs"}));
  EXPECT_EQ(file_arguments("subl", "/w/a.rs", 3), (std::vector<std::string>{"/w/a.rs:3"}));
  EXPECT_EQ(file_arguments("gedit", "/w/a.rs", 3), (std::vector<std::string>{"/w/a.rs"}));
}

TEST(ExternalEditor, StartsAKnownEditorDetachedAndRefusesATerminalOne) {
  TempDir dir("editor");
  const std::string record = (dir.path() / "args.txt").string();
  const std::string code = dir.write("bin/code", "#!/bin/sh\n[ -t 0 ] && echo tty >> '" + record +
                                                     "'\nprintf '%s\\n' \"$@\" >> '" + record + "'\n");
  ::chmod(code.c_str(), 0755);
  {
    EditorEnv env((code + " --reuse-window").c_str(), nullptr);
    EXPECT_TRUE(open_detached(dir.path() / "src/a.rs", 42));
  }
  std::string seen;
  for (int i = 0; i < 200 && seen.find("a.rs:42") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    seen = ss.str();
  }
  EXPECT_EQ(seen, "--reuse-window\n-g\n" + (dir.path() / "src/a.rs").string() + ":42\n");

  const std::string vim = dir.write("bin/vim", "#!/bin/sh\ntouch '" + record + ".vim'\n");
  ::chmod(vim.c_str(), 0755);
  {
    EditorEnv env(vim.c_str(), nullptr);
    EXPECT_FALSE(open_detached(dir.path() / "src/a.rs", 1));
  }
  {
    EditorEnv env((dir.path() / "bin/missing/code").c_str(), nullptr);
    EXPECT_FALSE(open_detached(dir.path() / "src/a.rs", 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record + ".vim"));
}

}  // namespace
}  // namespace tavik::tui::external_editor
