/*
 * Checks how the session prompt is put together, from single sections up to the finished result,
 * and when the cached base text is used again. The section tests call the builders directly with
 * fixed facts and compare against golden files or substrings. The later tests run
 * build_session_prompt on a runtime, with a registry, a cache and a hit log that the test itself
 * owns. Environment overrides and the sub-agent switch outlive a single test, so the fixture sets
 * them to a known state on both sides of each one.
 */
#include "engine-core/prompt/session_prompt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine-core/prompt/base_prompt.hpp"
#include "engine-core/prompt/test_tool.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::prompt {
namespace {

using testing::add;
using namespace std::chrono;

// Binary mode keeps the stored line ends, so the comparison is byte for byte. A golden file that
// cannot be opened gives an empty string, not an error, and so shows up as a text mismatch.
std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(TAVIK_SOURCE_DIR) + "/tests/engine-core/prompt/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the actual text next to the golden file's name in the test's build directory, so a
// failure can be diffed.
void expect_golden(const std::string& actual, const std::string& name) {
  const std::string expected = read_golden(name);
  // The .actual file is written only on a mismatch and is not removed later, so one from an
  // earlier failing run can still be there after the test passes.
  if (actual != expected) {
    std::ofstream(std::string(TAVIK_TEST_BINARY_DIR) + "/" + name + ".actual", std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, expected) << "see " << TAVIK_TEST_BINARY_DIR << "/" << name << ".actual";
}

// Both golden tests start from these facts, so a changed value here can call for new golden files.
// The tool lists are left unset for each test to fill.
PromptEnvironment fixed_env() {
  PromptEnvironment env;
  env.model_id = "verado-zodiro-4-6";
  env.model_display_name = "Verado Zodiro 4.6";
  env.knowledge_cutoff = "August 2025";
  env.platform = "linux";
  env.shell = "bash";
  env.os_version = "Linux 6.1.0-18-amd64";
  return env;
}

// The date is a plain string and not read from the clock, so the golden texts stay the same from
// day to day.
WorkspacePromptContext fixed_ws() {
  WorkspacePromptContext ws;
  ws.cwd = "/home/ada/project";
  ws.is_git_repo = true;
  ws.date = "2026-03-05";
  return ws;
}

// Environment variables restored after each test.
class SessionPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik::env::set_override("TAVIK_STABLE_BASE_SYSTEM", std::nullopt);
    tavik::env::set_override("TAVIK_SIMPLE", std::nullopt);
    set_sub_agents_enabled(true);
    // Keep git quiet: the working directory of these tests is no repository.
    tavik::env::set_override("GIT_CEILING_DIRECTORIES", "/");
  }
  void TearDown() override {
    tavik::env::set_override("TAVIK_STABLE_BASE_SYSTEM", std::nullopt);
    tavik::env::set_override("TAVIK_SIMPLE", std::nullopt);
    tavik::env::set_override("GIT_CEILING_DIRECTORIES", std::nullopt);
    // Two tests end with sub-agents switched off and rely on this line to switch them on again.
    // TearDown also runs when an ASSERT has cut the test body short.
    set_sub_agents_enabled(true);
  }
};

TEST_F(SessionPromptTest, TurnSectionsGolden) {
  auto env = fixed_env();
  env.provider_visible_tools = {"Read",      "Edit",  "Write",           "Glob",  "Grep",      "Bash", "TaskCreate",
                                "TodoWrite", "Agent", "AskUserQuestion", "Skill", "ToolSearch"};
  env.deferred_tools = {"WebSearch", "Cron"};
  auto ws = fixed_ws();
  ws.instructions = "Contents of /home/ada/project/TAVIK.md:\n\nUse tabs.";
  ws.memory_section = "# Memory\nnothing yet";
  expect_golden(*turn_sections(env, ws), "turn_sections_full.txt");
}

TEST_F(SessionPromptTest, TurnSectionsWithoutToolsOrModelFacts) {
  auto env = fixed_env();
  // Drops the optional model facts. With no tool lists and no repository either, the golden file
  // shows what is left when these inputs are absent.
  env.model_display_name.reset();
  env.knowledge_cutoff.reset();
  auto ws = fixed_ws();
  ws.is_git_repo = false;
  expect_golden(*turn_sections(env, ws), "turn_sections_bare.txt");
}

TEST_F(SessionPromptTest, ToolBlockVariants) {
  auto env = fixed_env();
  auto ws = fixed_ws();
  // Both lambdas capture by reference and build the text anew on each call, so every check sees
  // the tool lists as they are at that point.
  auto sections = [&] { return *turn_sections(env, ws); };
  auto has = [&](std::string_view needle) { return sections().find(needle) != std::string::npos; };

  // Only deferred tools: the generic lines, no dedicated-tool or task line, then the deferred list.
  env.deferred_tools = {"Zeta", "Alpha"};
  EXPECT_FALSE(has("Provider-visible tools preloaded"));
  EXPECT_TRUE(has("# Using your tools\n - Do NOT use the Bash"));
  EXPECT_FALSE(has("  - To read files"));
  EXPECT_FALSE(has("Break down and manage"));
  // The names go in as Zeta, Alpha and are expected as Alpha, Zeta, so the builder has to sort
  // them. A blank line then closes the list before the next heading.
  EXPECT_TRUE(has("follow those hints:\nAlpha\nZeta\n\n# Session-specific guidance"));

  // Visible only: the plain header.
  env.deferred_tools.clear();
  env.provider_visible_tools = {"Glob", "TaskCreate", "Agent"};
  // With no deferred tools the header ends right after "turn:", while the cached-mode test below
  // expects a longer one that mentions ToolSearch discovery. These names are sorted too: Glob,
  // TaskCreate, Agent comes out as Agent, Glob, TaskCreate.
  EXPECT_TRUE(has("Provider-visible tools preloaded for this turn:\nAgent\nGlob\nTaskCreate\n\n# Using"));
  EXPECT_TRUE(has("with the TaskCreate tool."));
  // The "Reserve" line follows the Glob line directly, which proves that no line for the absent
  // Grep stands between them.
  EXPECT_TRUE(has("  - To search for files use Glob instead of find or ls\n  - Reserve"));
  // Glob without Grep: the directed-search line sends the model to the shell.
  EXPECT_TRUE(has("small known file set), use `find` or `grep` via the Bash tool directly."));
  // Sub-agents switched off: no delegation lines at all.
  set_sub_agents_enabled(false);
  // Agent is still in the visible list here, so it is the switch alone that removes these lines.
  EXPECT_FALSE(has("Explore"));
  EXPECT_FALSE(has("directed codebase searches"));
}

TEST_F(SessionPromptTest, WorkspaceSections) {
  auto ws = fixed_ws();
  // ws says it is a git repository, but that flag, the directory and the date do not make a
  // section by themselves.
  EXPECT_FALSE(workspace_sections(ws).has_value());
  ws.git_status = "";
  EXPECT_FALSE(workspace_sections(ws).has_value());
  ws.git_status = "snap";
  EXPECT_EQ(workspace_sections(ws), "gitStatus: snap");
  ws.worker_capabilities = "Workers spawned via the Agent tool have access to these tools: Read";
  // The capabilities were set after the git status but come first in the text, so the order is
  // fixed by the builder. A blank line separates the two.
  EXPECT_EQ(workspace_sections(ws),
            "Workers spawned via the Agent tool have access to these tools: Read\n\ngitStatus: snap");
  // Joining nothing gives no value instead of an empty text, so a caller can tell that there is no
  // section at all.
  EXPECT_FALSE(join_sections({}).has_value());
  EXPECT_EQ(join_sections({"a", "b"}), "a\n\nb");
}

TEST_F(SessionPromptTest, BaseTextHasItsSevenSections) {
  const std::string_view base = base_system_prompt();
  EXPECT_TRUE(base.starts_with(
      "You are an interactive agent that helps users with software engineering tasks. Use the instructions below "
      "and the tools available to you to assist the user.\n\nIMPORTANT: "));
  // Each search starts behind the previous hit, so the headings must appear in this order. The six
  // headings and the opening part before them make the seven sections.
  std::size_t at = 0;
  for (std::string_view heading : {"\n\n# System\n", "\n\n# Doing tasks\n", "\n\n# Executing actions with care\n",
                                   "\n\n# Using your tools\n", "\n\n# Tone and style\n", "\n\n# Output efficiency\n"}) {
    const auto found = base.find(heading, at);
    // This has to be an ASSERT: after a failed search, npos + 1 would wrap to 0 and the next
    // search would start from the top again.
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found + 1;
  }
  EXPECT_NE(base.find("Escalate to the user only when you're genuinely stuck after investigation, not as a first "
                      "response to friction."),
            std::string_view::npos);
  // The match runs on into the next heading, so the help lines must be the last thing in the
  // "Doing tasks" section.
  EXPECT_NE(base.find("- If the user asks for help or wants to give feedback inform them of the following:\n"
                      "  - /help: Get help with using the CLI\n\n# Executing actions with care"),
            std::string_view::npos);
}

TEST_F(SessionPromptTest, StableBaseSwitch) {
  // The switch is on unless a known "off" word is given. Case and outer spaces do not count, so "
  // OFF " turns it off, while an unknown word such as "disable" leaves it on.
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, true},  {"", true},  {"  OFF ", false}, {"0", false},
               {"false", false}, {"1", true}, {"yes", true},     {"disable", true}};
  for (const auto& c : cases) {
    // A null row stands for an unset variable and must go in as nullopt, since a null pointer
    // cannot be turned into a string.
    if (c.value)
      tavik::env::set_override("TAVIK_STABLE_BASE_SYSTEM", c.value);
    else
      tavik::env::set_override("TAVIK_STABLE_BASE_SYSTEM", std::nullopt);
    EXPECT_EQ(stable_base_system(), c.on) << (c.value ? c.value : "(unset)");
  }
  // This switch works the other way round: it needs a known "on" word. " Yes" is trimmed and
  // accepted, while "2" is not recognised and leaves it off.
  tavik::env::set_override("TAVIK_SIMPLE", " Yes");
  EXPECT_TRUE(simple_prompt_enabled());
  tavik::env::set_override("TAVIK_SIMPLE", "2");
  EXPECT_FALSE(simple_prompt_enabled());
}

// No spec here sets the deferred flag, yet the cached-mode test expects WebSearch to be deferred,
// so the projection does not decide by that flag alone.
tool::ToolRegistry core_registry() {
  tool::ToolRegistry r;
  // Inside this namespace a plain testing:: means tavik::engine::testing, where add lives. That is
  // why the fixture has to write ::testing for the gtest class.
  add(r, {"Read"});
  add(r, {"Bash"});
  add(r, {"ToolSearch"});
  add(r, {"WebSearch"});
  return r;
}

// The request only borrows the registry, the cache and the log by pointer, so all three must
// outlive the build. A temporary registry would compile here and leave a dangling pointer.
SessionPromptRequest assembling(const tool::ToolRegistry& registry, SessionPromptCache& cache,
                                std::vector<std::uint8_t>& log) {
  SessionPromptRequest req;
  req.registry = &registry;
  req.cache = &cache;
  req.environment = fixed_env();
  // The deferred names computed when the engine was set up: the fallback of the tool set.
  req.environment->deferred_tools = tool_projection::deferred_tool_names(registry);
  req.cwd = "/";
  req.cache_hit_log = &log;
  // One hour past midnight UTC on 5 March 2026; the cached-mode test expects the prompt to say
  // 2026-03-05.
  req.now = sys_days{year{2026} / 3 / 5} + hours{1};
  req.session_id = "s-1";
  return req;
}

TEST_F(SessionPromptTest, CachedModeSplitsThePromptAndReusesTheBase) {
  const auto registry = core_registry();
  SessionPromptCache cache;
  std::vector<std::uint8_t> log;
  async::Runtime rt;
  const auto first = rt.block_on(build_session_prompt(assembling(registry, cache, log), nullptr, nullptr));
  const auto second = rt.block_on(build_session_prompt(assembling(registry, cache, log), nullptr, nullptr));
  EXPECT_EQ(first.system_text, std::string(base_system_prompt()));
  EXPECT_EQ(second.system_text, first.system_text);
  // The log gets one entry per cache lookup, in call order: 0 for the first build, which had to
  // make the base text, and 1 for the second, which found it.
  EXPECT_EQ(log, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(cache.size(), 1u);
  ASSERT_TRUE(first.turn_sections.has_value());
  // The tool set decided the lists: WebSearch deferred, so ToolSearch is visible.
  EXPECT_NE(first.turn_sections->find("after ToolSearch discovery):\nBash\nRead\nToolSearch\n\n"), std::string::npos);
  EXPECT_NE(first.turn_sections->find("follow those hints:\nWebSearch\n\n"), std::string::npos);
  EXPECT_NE(first.turn_sections->find(" - Today's date is 2026-03-05."), std::string::npos);
  EXPECT_FALSE(first.workspace_sections.has_value());  // "/" is no repository here

  // Another switch value is another key; the old entry stays.
  set_sub_agents_enabled(false);
  rt.block_on(build_session_prompt(assembling(registry, cache, log), nullptr, nullptr));
  EXPECT_EQ(cache.size(), 2u);
  // The third build misses under its new key, so the log is now 0, 1, 0.
  EXPECT_EQ(log.back(), 0);

  // A turn's own system prompt skips the cache and the log.
  auto req = assembling(registry, cache, log);
  req.turn_system_prompt = "custom";
  const auto custom = rt.block_on(build_session_prompt(req, nullptr, nullptr));
  EXPECT_EQ(custom.system_text, "custom");
  // The turn's own text takes the place of the turn sections as well, not just of the base text.
  EXPECT_FALSE(custom.turn_sections.has_value());
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(cache.size(), 2u);
}

TEST_F(SessionPromptTest, JoinedModeIsOneText) {
  const auto registry = core_registry();
  SessionPromptCache cache;
  std::vector<std::uint8_t> log;
  auto req = assembling(registry, cache, log);
  // With the stable base off, the turn sections are appended to the base text instead of being
  // returned apart, and neither the cache nor the log is touched.
  req.stable_base = false;
  async::Runtime rt;
  const auto prompt = rt.block_on(build_session_prompt(req, nullptr, nullptr));
  ASSERT_TRUE(prompt.system_text.has_value());
  EXPECT_TRUE(prompt.system_text->starts_with(std::string(base_system_prompt()) + "\n\n# Environment\n"));
  EXPECT_TRUE(prompt.system_text->ends_with("as the original tool result may be cleared later."));
  EXPECT_FALSE(prompt.turn_sections.has_value());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(SessionPromptTest, GeneratedImagesNote) {
  const std::string note =
      "Generated images are saved to /data/img/s-1 as <image_id>.png by default.\nIf you need to use a generated "
      "image at another path, copy it and leave the original in place unless the user explicitly asks you to "
      "delete it.";
  SessionPromptCache cache;
  std::vector<std::uint8_t> log;
  async::Runtime rt;

  // No environment, no override: the note alone.
  SessionPromptRequest bare;
  // Only the fields the note needs are set, so this path must work without a registry, a cache or
  // an environment. The folder in the note is the directory plus the session id: /data/img and s-1
  // give /data/img/s-1.
  bare.image_generation = true;
  bare.generated_images_dir = "/data/img";
  bare.session_id = "s-1";
  EXPECT_EQ(rt.block_on(build_session_prompt(bare, nullptr, nullptr)).system_text, note);
  bare.image_generation = false;
  EXPECT_FALSE(rt.block_on(build_session_prompt(bare, nullptr, nullptr)).system_text.has_value());

  const auto registry = core_registry();
  auto req = assembling(registry, cache, log);
  req.image_generation = true;
  req.generated_images_dir = "/data/img";
  // Here the note follows the base text after a blank line, so system_text is no longer equal to
  // the base alone.
  EXPECT_EQ(rt.block_on(build_session_prompt(req, nullptr, nullptr)).system_text,
            std::string(base_system_prompt()) + "\n\n" + note);
  // Without a directory the note names plain generated_images, with no session id behind it.
  req.generated_images_dir.reset();
  EXPECT_TRUE(rt.block_on(build_session_prompt(req, nullptr, nullptr))
                  .system_text->ends_with("saved to generated_images as <image_id>.png by default.\nIf you need to "
                                          "use a generated image at another path, copy it and leave the original in "
                                          "place unless the user explicitly asks you to delete it."));
  EXPECT_EQ(generated_images_note(std::string(""), "d", "p"), generated_images_note(std::nullopt, "d", "p"));
}

// Coordinator mode takes its base text from the services when they have one.
class CoordinatorServices : public PromptServices {
 public:
  std::optional<std::string> coordinator_prompt(bool simple, bool use_worktree) const override {
    // The flags are spelled out in the text, so the test can see which values reached the service:
    // simple false and use_worktree true give "coordinator full worktree".
    return std::string("coordinator ") + (simple ? "simple" : "full") + (use_worktree ? " worktree" : "");
  }
  std::optional<std::string> worker_capabilities(bool coordinator, bool) const override {
    if (!coordinator) return std::nullopt;
    return "Workers spawned via the Agent tool have access to these tools: Read";
  }
};

TEST_F(SessionPromptTest, CoordinatorBaseTextAndWorkerCapabilities) {
  const auto registry = core_registry();
  SessionPromptCache cache;
  std::vector<std::uint8_t> log;
  CoordinatorServices services;
  auto req = assembling(registry, cache, log);
  req.services = &services;
  req.coordinator_mode = true;
  req.use_worktree = true;
  async::Runtime rt;
  const auto prompt = rt.block_on(build_session_prompt(req, nullptr, nullptr));
  EXPECT_EQ(prompt.system_text, "coordinator full worktree");
  EXPECT_EQ(prompt.workspace_sections, "Workers spawned via the Agent tool have access to these tools: Read");

  // Without a coordinator subsystem the standard base text stands.
  SessionPromptCache fresh;
  // A new cache makes sure that the coordinator text from the first build cannot answer this one.
  // coordinator_mode stays on, so only the missing services lead to the standard text.
  req.cache = &fresh;
  req.services = nullptr;
  EXPECT_EQ(rt.block_on(build_session_prompt(req, nullptr, nullptr)).system_text, std::string(base_system_prompt()));
}

}  // namespace
}  // namespace tavik::engine::prompt
