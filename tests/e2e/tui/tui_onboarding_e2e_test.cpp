// The first run end to end: a fresh configuration without any provider, the real binary in tmux.
// The wizard picks a theme, adds a provider whose key is a reference to an environment variable
// and whose base URL is the scripted model server, imports skills and prompts from seeded home
// folders, shows the security notes, and the first prompt then reaches the server with that key.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tui/tui_world.hpp"

namespace tavik::testing {
namespace {

class TuiOnboardingE2e : public TmuxTest {};

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST_F(TuiOnboardingE2e, AFreshConfigurationIsSetUpWithoutEditingAFile) {
  Script script;
  script.responses = {text_response("hello from the scripted model")};
  TuiWorld world(std::move(script));
  // Fresh: the workspace is trusted, nothing else is configured.
  nlohmann::json fresh = {{"projects", {{world.work().string(), {{"hasTrustDialogAccepted", true}}}}}};
  std::ofstream(world.config_dir() / "config.json") << fresh.dump();
  write_file(world.root() / "home/.verado/skills/pdf/SKILL.md", "---\nname: pdf\n---\nRead PDFs.\n");
  write_file(world.root() / "home/.verado/skills/pdf/tool.py", "print()\n");
  write_file(world.root() / "home/.codex/prompts/review.md", "Review the diff.\n");

  auto pane = world.start("", 120, 40, "KEY=sk-from-the-environment");
  ASSERT_TRUE(pane->wait_for("Welcome to Tavik, your command-line coding agent")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Onboarding (1/4) — theme")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> 2. Light mode")) << pane->screen();
  pane->keys({"Enter"});

  ASSERT_TRUE(pane->wait_for("Onboarding (2/4) — setup")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
  pane->keys({"Up"});  // wraps to "Add custom provider"
  ASSERT_TRUE(pane->wait_for("> Add custom provider")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Quick setup:")) << pane->screen();
  pane->keys({"Left"});  // Custom
  ASSERT_TRUE(pane->wait_for("> Custom")) << pane->screen();
  pane->keys({"Tab"});
  pane->type("scripted");
  pane->keys({"Tab"});
  // A key is pasted, the way a user brings one from elsewhere: the paste lands in the field.
  pane->paste("$KEY");
  pane->keys({"Tab"});
  pane->type(world.server().base_url());
  pane->keys({"Tab", "Right", "Right"});
  ASSERT_TRUE(pane->wait_for("(Left/Right to cycle)")) << pane->screen();
  pane->keys({"Tab"});
  pane->type("verado-test");
  ASSERT_TRUE(pane->wait_for("Initial model: verado-test")) << pane->screen();
  EXPECT_NE(pane->screen().find("API key: $KEY"), std::string::npos) << pane->screen();
  pane->keys({"Tab", "Enter"});
  ASSERT_TRUE(pane->wait_for("Provider \"scripted\" added and activated.")) << pane->screen();
  pane->keys({"Escape"});  // back to the login list
  ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
  pane->keys({"Right"});

  ASSERT_TRUE(pane->wait_for("Onboarding (3/4) — migrate")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[x] Verado skills (~/.verado/skills)  (1 item → ~/.tavik/skills)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("[x] Codex prompts (~/.codex/prompts)  (1 item → ~/.tavik/agents)")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Imported 2 · skipped 0 existing · 0 failed. Press Enter to continue.")) << pane->screen();
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("Onboarding (4/4) — security")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Due to prompt injection risks, only use it with code you trust")) << pane->screen();
  pane->keys({"Enter"});

  ask(*pane, "hello there");
  ASSERT_TRUE(pane->wait_for("hello from the scripted model")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  const auto request = world.server().requests().front();
  const std::string auth = request.header("x-api-key").value_or(request.header("authorization").value_or(""));
  EXPECT_NE(auth.find("sk-from-the-environment"), std::string::npos) << auth;
  EXPECT_NE(last_user_text(world.server().request_json(0)).find("hello there"), std::string::npos);
  leave_cleanly(*pane);

  const std::filesystem::path config_file = world.config_dir() / "config.json";
  const auto config = nlohmann::json::parse(read_text_file(config_file));
  EXPECT_EQ(config.value("hasCompletedOnboarding", false), true) << config.dump();
  EXPECT_EQ(config.value("theme", ""), "light");
  EXPECT_EQ(config.value("activeCustomProvider", ""), "scripted");
  ASSERT_TRUE(config.contains("customProviders"));
  EXPECT_EQ(config["customProviders"][0].value("apiKey", ""), "$KEY");  // the reference, not the key
  EXPECT_EQ(read_text_file(config_file).find("sk-from-the-environment"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(config_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_text_file(world.config_dir() / "skills/pdf/SKILL.md"), "---\nname: pdf\n---\nRead PDFs.\n");
  EXPECT_FALSE(std::filesystem::exists(world.config_dir() / "skills/pdf/tool.py"));
  EXPECT_EQ(read_text_file(world.config_dir() / "agents/review.md"), "Review the diff.\n");
}

TEST_F(TuiOnboardingE2e, LeavingTheWizardWithoutAProviderSaysHowToGoOn) {
  TuiWorld world(Script{});
  nlohmann::json fresh = {{"projects", {{world.work().string(), {{"hasTrustDialogAccepted", true}}}}}};
  std::ofstream(world.config_dir() / "config.json") << fresh.dump();
  auto pane = world.start("", 100, 30);
  ASSERT_TRUE(pane->wait_for("Onboarding (1/3) — theme")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_for("no model credentials configured")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("EXIT=1")) << pane->screen();
  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_FALSE(config.contains("hasCompletedOnboarding")) << config.dump();
}

// A provider is configured but onboarding was never completed: the wizard opens once the session
// is there, without the provider steps. Esc leaves completion unrecorded, so the next start opens
// it again; going through it records completion, and the start after that goes straight to work.
TEST_F(TuiOnboardingE2e, TheWizardOpensAtEachStartUntilItIsCompleted) {
  Script script;
  script.responses = {text_response("straight to work")};
  TuiWorld world(std::move(script));
  const std::filesystem::path config_file = world.config_dir() / "config.json";
  auto read_config = [&] { return nlohmann::json::parse(read_text_file(config_file)); };
  nlohmann::json config = read_config();
  config.erase("hasCompletedOnboarding");
  std::ofstream(config_file) << config.dump(2);

  {
    auto pane = world.start("", 120, 40);
    ASSERT_TRUE(pane->wait_for("Onboarding (1/2) \u2014 theme")) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_gone("Onboarding (1/2)")) << pane->screen();
    leave_cleanly(*pane);
  }
  EXPECT_FALSE(read_config().contains("hasCompletedOnboarding")) << read_config().dump();
  {
    auto pane = world.start("", 120, 40);
    ASSERT_TRUE(pane->wait_for("Onboarding (1/2) \u2014 theme")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Onboarding (2/2) \u2014 security")) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_gone("Onboarding (2/2)")) << pane->screen();
    leave_cleanly(*pane);
  }
  EXPECT_EQ(read_config().value("hasCompletedOnboarding", false), true) << read_config().dump();

  auto pane = world.start("", 120, 40);
  ask(*pane, "hello");
  ASSERT_TRUE(pane->wait_for("straight to work")) << pane->screen();
  EXPECT_EQ(pane->screen().find("Onboarding ("), std::string::npos) << pane->screen();
  leave_cleanly(*pane);
}

// A first run that resumes a conversation opens the wizard before the conversation is replayed
// (the log says so in that order); the conversation is there once the wizard is closed.
TEST_F(TuiOnboardingE2e, AFirstRunOpensTheWizardBeforeTheResumedConversationIsReplayed) {
  Script script;
  script.responses = {text_response("an answer to come back to")};
  TuiWorld world(std::move(script));
  {
    auto pane = world.start("", 120, 40);
    ask(*pane, "hello");
    ASSERT_TRUE(pane->wait_for("an answer to come back to")) << pane->screen();
    leave_cleanly(*pane);
  }
  const std::filesystem::path config_file = world.config_dir() / "config.json";
  nlohmann::json config = nlohmann::json::parse(read_text_file(config_file));
  config.erase("hasCompletedOnboarding");
  std::ofstream(config_file) << config.dump(2);

  auto pane = world.start("--continue", 120, 40, "TAVIK_LOG=info");
  ASSERT_TRUE(pane->wait_for("Onboarding (1/2) \u2014 theme")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Onboarding (1/2)")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("an answer to come back to")) << pane->screen();
  leave_cleanly(*pane);
  const std::string log = read_text_file(world.root() / "tavik.log");
  const std::size_t wizard = log.find("tavik: first run detected, showing onboarding");
  const std::size_t replayed = log.find("tavik: replayed transcript into TUI");
  ASSERT_NE(wizard, std::string::npos) << log;
  ASSERT_NE(replayed, std::string::npos) << log;
  EXPECT_LT(wizard, replayed) << log;
}

// A first run in inline mode takes the alternate screen first: no inline rows are reserved on the
// main screen (which asks the terminal where its cursor is) before the wizard is drawn. Once the
// wizard is over, completed or dismissed, the interface goes on inline. What the program writes
// is recorded from before the terminal is taken: the start hook holds the start-up meanwhile.
TEST_F(TuiOnboardingE2e, AFirstRunInInlineModeRunsTheWizardOnTheAlternateScreen) {
  constexpr std::string_view kCursorQuery = "\x1b[6n";
  constexpr std::string_view kEnterAlternate = "\x1b[?1049h";
  constexpr std::string_view kLeaveAlternate = "\x1b[?1049l";
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // what ends the wizard
    bool completed;
  } cases[] = {{"completed", {"Enter", "Enter"}, true}, {"dismissed", {"Escape"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.responses = {text_response("inline after the wizard")};
    TuiWorld world(std::move(script));
    const std::filesystem::path config_file = world.config_dir() / "config.json";
    nlohmann::json config = nlohmann::json::parse(read_text_file(config_file));
    config.erase("hasCompletedOnboarding");
    std::ofstream(config_file) << config.dump(2);
    const auto gate = hold_start_until_gate(world);
    const auto written = world.root() / "written.bin";

    auto pane = world.start("--ui-mode inline", 100, 30);
    ASSERT_TRUE(eventually([&] { return start_hook_waiting(world); }));
    pane->server("pipe-pane -t main " + shell_quote("cat >> " + shell_quote(written.string())));
    std::ofstream(gate) << "open";
    ASSERT_TRUE(pane->wait_for("Onboarding (1/2) \u2014 theme")) << pane->screen();
    EXPECT_EQ(pane->format("#{alternate_on}"), "1");
    const std::string before_wizard = read_text_file(written);
    const std::size_t entered = before_wizard.find(kEnterAlternate);
    ASSERT_NE(entered, std::string::npos);
    EXPECT_EQ(before_wizard.substr(0, entered).find(kCursorQuery), std::string::npos)
        << "inline rows were reserved before the wizard";

    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      pane->keys({c.keys[i]});
      if (i + 1 < c.keys.size()) ASSERT_TRUE(pane->wait_for("Onboarding (2/2) \u2014 security")) << pane->screen();
    }
    ASSERT_TRUE(pane->wait_format("#{alternate_on}", "0")) << pane->screen();
    ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
    EXPECT_EQ(pane->screen().find("Onboarding ("), std::string::npos) << pane->screen();
    const std::string after_wizard = read_text_file(written);
    const std::size_t left = after_wizard.find(kLeaveAlternate, entered);
    ASSERT_NE(left, std::string::npos);
    EXPECT_NE(after_wizard.find(kCursorQuery, left), std::string::npos) << "the inline rows are set up afterwards";

    ask(*pane, "hello");
    ASSERT_TRUE(pane->wait_for("inline after the wizard")) << pane->screen();
    EXPECT_EQ(pane->format("#{alternate_on}"), "0");
    leave_cleanly(*pane);
    EXPECT_EQ(nlohmann::json::parse(read_text_file(config_file)).value("hasCompletedOnboarding", false), c.completed);
  }
}

// Where a bordered dialog stands on a captured screen: its corners, found from the top-left one
// that begins with `head`, and the text of the rows above and below it.
struct DialogBox {
  std::size_t left = 0, top = 0, width = 0, height = 0;
  std::string outside;
};

// Columns, not bytes: the box's border and the em dash are wider in UTF-8 than on screen.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

DialogBox dialog_box(const std::string& screen, std::string_view head) {
  std::vector<std::string> rows;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  DialogBox box;
  std::size_t top_byte = std::string::npos;
  for (std::size_t y = 0; y < rows.size() && top_byte == std::string::npos; ++y) {
    top_byte = rows[y].find(head);
    if (top_byte != std::string::npos) box.top = y;
  }
  EXPECT_NE(top_byte, std::string::npos) << screen;
  if (top_byte == std::string::npos) return box;
  box.left = columns(std::string_view(rows[box.top]).substr(0, top_byte));
  const std::size_t right = rows[box.top].find("\u2510", top_byte);
  EXPECT_NE(right, std::string::npos) << screen;
  if (right == std::string::npos) return box;
  box.width = columns(std::string_view(rows[box.top]).substr(top_byte, right - top_byte)) + 1;
  for (std::size_t y = box.top + 1; y < rows.size(); ++y) {
    const std::string_view row = rows[y];
    const std::size_t corner = row.find("\u2514");
    if (corner != std::string::npos && columns(row.substr(0, corner)) == box.left) {
      box.height = y - box.top + 1;
      break;
    }
  }
  EXPECT_GT(box.height, 0u) << screen;
  for (std::size_t y = 0; y < rows.size(); ++y)
    if (y < box.top || y >= box.top + box.height) box.outside += rows[y] + "\n";
  return box;
}

// Each hook input the Onboarding hook recorded, one JSON object per line.
std::vector<nlohmann::json> hook_inputs(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_text_file(file));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST_F(TuiOnboardingE2e, SessionCommandsOpenTheWizardsDialogsAndTheHooksHearEachPhase) {
  Script script;
  script.responses = {text_response("answered by the second model")};
  TuiWorld world(std::move(script));
  const auto heard = world.root() / "onboarding-hooks.jsonl";
  const auto hook = world.root() / "record.sh";
  std::ofstream(hook) << "#!/bin/sh\n(cat; echo) >> '" << heard.string() << "'\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  const nlohmann::json entry = {{"hooks", {{{"type", "command"}, {"command", hook.string()}}}}};
  std::ofstream(world.config_dir() / "settings.json") << nlohmann::json{{"hooks", {{"Onboarding", {entry}}}}}.dump();

  auto pane = world.start("", 120, 40);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // /theme: a preview, then the choice is saved and the dialog closes.
  submit(*pane, "/theme");
  ASSERT_TRUE(pane->wait_for("Theme (1/1) — theme")) << pane->screen();
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("> 2. Light mode")) << pane->screen();
  pane->keys({"Enter"});
  // The session shows around the dialogs, its composer too: each is waited out by its title.
  ASSERT_TRUE(pane->wait_gone("Theme (1/1)")) << pane->screen();

  // A bare /provider manages the configured providers: a second model for the active one, which the
  // session then uses.
  submit(*pane, "/provider");
  ASSERT_TRUE(pane->wait_for("Provider (1/1) — setup")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("Edit provider")) << pane->screen();
  pane->keys({"BTab", "BTab"});
  pane->type("second-model");
  ASSERT_TRUE(pane->wait_for("New model: second-model")) << pane->screen();
  pane->keys({"Tab", "Enter"});
  ASSERT_TRUE(pane->wait_for("Added model \"second-model\" to \"scripted\".")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Provider (1/1)")) << pane->screen();

  ask(*pane, "which model answers?");
  ASSERT_TRUE(pane->wait_for("answered by the second model")) << pane->screen();
  ASSERT_EQ(world.server().requests().size(), 1u);
  EXPECT_EQ(world.server().request_json(0).value("model", ""), "second-model");
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  // /login opens the login methods; /onboarding the whole wizard. Esc closes each.
  submit(*pane, "/login");
  ASSERT_TRUE(pane->wait_for("Select a login method:")) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Select a login method:")) << pane->screen();
  submit(*pane, "/onboarding");
  ASSERT_TRUE(pane->wait_for("Onboarding (1/3) — theme")) << pane->screen();
  // The wizard is a bordered box in the middle of the screen, with the session around it.
  const DialogBox box = dialog_box(pane->screen(), "\u250c Onboarding (1/3) \u2014 theme");
  EXPECT_EQ(box.left, 6u) << pane->screen();  // 5 % of 120 columns on each side
  EXPECT_EQ(box.top, 6u) << pane->screen();   // 15 % of 40 rows above and below
  EXPECT_EQ(box.width, 108u) << pane->screen();
  EXPECT_EQ(box.height, 28u) << pane->screen();
  EXPECT_TRUE(box.outside.find("answered by the second model") != std::string::npos) << pane->screen();
  EXPECT_TRUE(box.outside.find(" * Tavik v") != std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_gone("Onboarding (1/3)")) << pane->screen();
  leave_cleanly(*pane);

  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_EQ(config.value("theme", ""), "light");
  EXPECT_EQ(config.value("hasCompletedOnboarding", false), true) << "the dialogs leave completion as it was";
  EXPECT_EQ(config["customProviders"][0].value("model", ""), "second-model");

  std::vector<std::string> phases;
  for (const auto& in : hook_inputs(heard)) {
    EXPECT_EQ(in.value("hook_event_name", ""), "Onboarding") << in.dump();
    const nlohmann::json& p = in["payload"];
    phases.push_back(p.value("phase", "") + " " + p.value("source", "") + " " + p.value("dialog_title", "") + " " +
                     p.value("outcome", "-"));
  }
  // "opened" names what opened the dialog; the later phases the source its kind gives (the
  // provider dialog is a login dialog, the wizard a command opened "slash_provider").
  EXPECT_EQ(phases, (std::vector<std::string>{
                        "opened slash_theme Theme -",
                        "closed slash_theme Theme theme_selected",
                        "opened slash_provider Provider -",
                        "closed slash_login Provider escape",
                        "opened slash_login Login -",
                        "closed slash_login Login escape",
                        "opened slash_onboarding Onboarding -",
                        "closed slash_provider Onboarding escape",
                    }));
}

// The inline interface lends the whole screen to a wizard while it is open, where the wizard is a
// box over the session, and gets its own rows back afterwards: the earlier answer is still there
// and the next prompt works.
TEST_F(TuiOnboardingE2e, TheInlineInterfaceLendsTheWholeScreenToTheWizard) {
  Script script;
  script.responses = {text_response("first inline answer"), text_response("second inline answer")};
  TuiWorld world(std::move(script));
  auto pane = world.start("--ui-mode inline", 100, 30);
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  ask(*pane, "one");
  ASSERT_TRUE(pane->wait_for("first inline answer")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  submit(*pane, "/theme");
  ASSERT_TRUE(pane->wait_for("Theme (1/1) — theme")) << pane->screen();
  EXPECT_EQ(pane->format("#{alternate_on}"), "1");
  const DialogBox box = dialog_box(pane->screen(), "\u250c Theme (1/1) \u2014 theme");
  EXPECT_EQ(box.left, 5u) << pane->screen();
  EXPECT_EQ(box.width, 90u) << pane->screen();
  EXPECT_GT(box.top, 0u) << pane->screen();
  EXPECT_NE(box.outside.find("first inline answer"), std::string::npos) << pane->screen();
  pane->keys({"Escape"});
  ASSERT_TRUE(pane->wait_format("#{alternate_on}", "0")) << pane->screen();
  ASSERT_TRUE(pane->wait_for("first inline answer")) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();

  ask(*pane, "two");
  ASSERT_TRUE(pane->wait_for("second inline answer")) << pane->screen();
  EXPECT_EQ(world.server().requests().size(), 2u);
  leave_cleanly(*pane);
  const auto config = nlohmann::json::parse(read_text_file(world.config_dir() / "config.json"));
  EXPECT_FALSE(config.contains("theme")) << "Esc leaves the theme as it was";
}

}  // namespace
}  // namespace tavik::testing
