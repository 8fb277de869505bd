// What the first words of a prompt dispatched from the Agent View choose (agent, repository,
// slash command), and the launch settings an agent type brings to a job.
#include <gtest/gtest.h>

#include <fstream>

#include "background/dispatch_prompt.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

namespace fs = std::filesystem;

// `Explore` has no agent file here, so it has to resolve without one. `reviewer` and `plain` exist
// only as files under `work`, and the config directory is a path that is never created.
class DispatchPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work() / ".tavik" / "agents");
    // The effort is deliberately spelt `Extra-High`: the settings test expects it back as `xhigh`,
    // so the value has to be normalised on the way.
    std::ofstream(work() / ".tavik" / "agents" / "reviewer.md")
        << "---\nname: reviewer\ndescription: Reviews changes\nmodel: verado-small\neffort: Extra-High\n"
           "permissionMode: plan\nisolation: worktree\nbackground: true\n---\nYou review code.\n";
    std::ofstream(work() / ".tavik" / "agents" / "plain.md")
        << "---\nname: plain\ndescription: Nothing set\n---\nHi.\n";
    fs::create_directories(work() / "backend" / ".git");
    fs::create_directories(work() / "notes");
    // Points at a real repository, yet `@linked` is expected to stay in the prompt as plain text.
    fs::create_directory_symlink(work() / "backend", work() / "linked");
  }
  fs::path work() const { return dir_.path() / "work"; }
  fs::path config() const { return dir_.path() / "config"; }

  testing::TempDir dir_;
};

TEST_F(DispatchPrompt, TheFirstWordsChooseTheAgentTheRepositoryAndKeepTheCommand) {
  // `/other` is not in this list, so that prompt must come through whole, with even its `Explore`
  // left in place.
  const std::vector<std::string> commands = {"review", "plan"};
  struct Case {
    const char* prompt;
    std::string sent;
    std::optional<std::string> agent;
    bool in_backend;
    std::optional<std::string> command;
  };
  // Only the first agent and the first repository are taken. In `@reviewer @plain @backend
  // @backend go` the words `@reviewer` and one `@backend` are consumed, and `@plain @backend go`
  // is sent. After a known command the agent word is still looked for: `/review reviewer  the
  // diff` loses `reviewer` and its extra space but keeps `/review`.
  const Case cases[] = {
      {"  Explore find the callers of parse ", "find the callers of parse", "Explore", false, std::nullopt},
      {"explorer look", "look", "Explore", false, std::nullopt},
      {"reviewer", "", "reviewer", false, std::nullopt},
      {"@Explore @backend fix the build", "fix the build", "Explore", true, std::nullopt},
      {"fix @backend the @reviewer build", "fix the build", "reviewer", true, std::nullopt},
      {"@reviewer @plain @backend @backend go", "@plain @backend go", "reviewer", true, std::nullopt},
      {"@notes @linked @../work @ @nobody tidy", "@notes @linked @../work @ @nobody tidy", std::nullopt, false,
       std::nullopt},
      {"/review reviewer  the diff", "/review the diff", "reviewer", false, "review"},
      {"/review", "/review", std::nullopt, false, "review"},
      {"/other Explore x", "/other Explore x", std::nullopt, false, std::nullopt},
      {"/ review x", "/ review x", std::nullopt, false, std::nullopt},
      {"Reviewer is case-sensitive", "Reviewer is case-sensitive", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const DispatchPromptTarget t = resolve_dispatch_agent(c.prompt, work(), config(), commands);
    EXPECT_EQ(t.prompt, c.sent) << c.prompt;
    EXPECT_EQ(t.agent_type, c.agent) << c.prompt;
    EXPECT_EQ(t.cwd.has_value(), c.in_backend) << c.prompt;
    // The resolved directory is expected in canonical form, so the expected side is canonicalised
    // too; otherwise a temporary directory reached through a symlink would not match.
    if (t.cwd) EXPECT_EQ(*t.cwd, fs::canonical(work() / "backend")) << c.prompt;
    EXPECT_EQ(t.command, c.command) << c.prompt;
  }
}

TEST_F(DispatchPrompt, AnAgentTypesSettingsFillWhatTheJobLeavesOpen) {
  RuntimeFields runtime;
  runtime.model = "chosen-model";
  auto applied = apply_agent_runtime_defaults(runtime, work(), config(), "reviewer");
  ASSERT_TRUE(applied);
  // The whole object is compared, so it also proves that `model` is absent: the job had chosen its
  // own, and only settings that were really filled in are listed.
  EXPECT_EQ(
      *applied,
      (json::Value{
          {"effortLevel", "xhigh"}, {"permissionMode", "plan"}, {"isolation", "worktree"}, {"background", true}}));
  EXPECT_EQ(runtime.model, "chosen-model");
  EXPECT_EQ(runtime.effort_level, "xhigh");
  EXPECT_EQ(runtime.permission_mode, "plan");
  RuntimeFields untouched;
  // `plain` exists but sets nothing and `nobody` does not exist; both must give an empty result
  // and leave the fields at their defaults.
  EXPECT_FALSE(apply_agent_runtime_defaults(untouched, work(), config(), "plain"));
  EXPECT_FALSE(apply_agent_runtime_defaults(untouched, work(), config(), "nobody"));
  EXPECT_EQ(untouched, RuntimeFields{});
}

}  // namespace
}  // namespace tavik::background
