#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine-core/permission/allow_always.hpp"
#include "engine-core/permission/front_end_request.hpp"
#include "engine-core/permission/recording_tool.hpp"
#include "engine-core/permission/rules_broker.hpp"
#include "engine-core/permission/turn_broker.hpp"
#include "permissions/project_rules.hpp"
#include "platform/fs/files.hpp"
#include "platform/base/environment.hpp"

namespace tavik::permissions::testing {
namespace {

namespace fsys = std::filesystem;

// The protocol client as the broker sees it: records every question and answers by a rule.
class ScriptedClient final : public ClientPermissionAsker {
 public:
  using Rule = std::function<PermissionResponse(const ClientPermissionRequest&)>;
  explicit ScriptedClient(Rule rule) : rule_(std::move(rule)) {}
  async::Task<Result<PermissionResponse>> ask(ClientPermissionRequest request) const override {
    requests->push_back(request);
    co_return rule_(request);
  }
  std::shared_ptr<std::vector<ClientPermissionRequest>> requests =
      std::make_shared<std::vector<ClientPermissionRequest>>();

 private:
  Rule rule_;
};

PermissionCheck bash_ask(const json::Value& input) {
  return PermissionCheck::ask(input, "Run shell command", "Bash wants to run: " + input["command"].get<std::string>());
}

class RulesGate : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = fsys::temp_directory_path() / ("tavik-rules-broker-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(project_);
    fsys::create_directories(project_);
    context_.cwd = project_;
  }
  void TearDown() override { fsys::remove_all(project_); }

  // The turn's stack over a client broker whose client answers with `option` (or cancels).
  SharedPermissionBroker stack(std::optional<std::string> option, PermissionModeReader mode = nullptr) {
    client_ = std::make_shared<ScriptedClient>([option](const ClientPermissionRequest&) {
      return option ? PermissionResponse::selected(*option) : PermissionResponse::cancel();
    });
    auto asker = allow_always::remembering_asker(client_, store_, project_);
    auto innermost = std::make_shared<ClientPermissionBroker>("sess-1", asker, mode);
    return build_turn_broker({innermost, store_, mode, nullptr});
  }

  tool::ToolCallOutcome call(const SharedPermissionBroker& broker, const std::shared_ptr<RecordingTool>& tool,
                             json::Value input, PermissionCheck check) {
    return rt_.block_on(broker->request(tool, std::move(input), context_, std::move(check)));
  }

  fsys::path project_;
  tool::ToolContext context_;
  SharedPolicyStore store_ = std::make_shared<PolicyStore>();
  std::shared_ptr<ScriptedClient> client_;
  async::Runtime rt_;
};

TEST_F(RulesGate, AllowRuleRunsWithoutAskingAndDenyRuleRefusesWithoutAsking) {
  policy::add_rule_from_text_unflagged(*store_, "Bash(git status:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Bash(rm:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Bash(echo \\(x\\):*)", RuleSource::ProjectSettings);
  auto broker = stack("allow_once");
  auto bash = std::make_shared<RecordingTool>("Bash");

  const json::Value status = {{"command", "git status --short"}};
  EXPECT_EQ(display(call(broker, bash, status, bash_ask(status))), R"({"ran":true})");
  EXPECT_EQ(bash->calls->back(), status);

  const json::Value rm = {{"command", "cd " + project_.string() + " && rm -rf build"}};
  EXPECT_EQ(display(call(broker, bash, rm, bash_ask(rm))),
            "permission denied for tool `Bash`: denied by stored rule: Bash(rm:*)");
  // A deny rule also beats the tool's own allow; the message shows the content unescaped.
  const json::Value echo_ok = {{"command", "echo \\(x\\) y"}};
  EXPECT_EQ(display(call(broker, bash, echo_ok, PermissionCheck::allow(echo_ok))),
            "permission denied for tool `Bash`: denied by stored rule: Bash(echo (x):*)");
  EXPECT_TRUE(client_->requests->empty());
  EXPECT_EQ(bash->calls->size(), 1u);

  // No match: the tool's own question reaches the client.
  const json::Value other = {{"command", "make"}};
  EXPECT_EQ(display(call(broker, bash, other, bash_ask(other))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 1u);
}

TEST_F(RulesGate, AllowRuleOverridesTheToolsOwnDenyButNotPlanMode) {
  policy::add_rule_from_text_unflagged(*store_, "Edit(" + project_.string() + "/**)", RuleSource::ProjectSettings);
  auto write = std::make_shared<RecordingTool>("Write");
  const json::Value input = {{"file_path", (project_ / "a.txt").string()}, {"content", "x"}};

  EXPECT_EQ(display(call(stack("reject_once"), write, input, PermissionCheck::deny("no"))), R"({"ran":true})");

  PermissionModeCell mode(PermissionMode::Plan);
  auto plan = stack("allow_once", mode.reader());
  const std::string refused = display(call(plan, write, input, PermissionCheck::ask(input, "Write", "Write a.txt")));
  EXPECT_NE(refused.find("permission denied for tool `Write`"), std::string::npos) << refused;
  EXPECT_EQ(write->calls->size(), 1u);
  EXPECT_TRUE(client_->requests->empty());
}

TEST_F(RulesGate, WithoutAFrontEndTheUnwiredBrokerStandsIn) {
  policy::add_rule_from_text_unflagged(*store_, "Bash(ls:*)", RuleSource::Environment);
  auto broker = build_turn_broker({nullptr, store_, nullptr, nullptr});
  ASSERT_TRUE(broker);
  auto bash = std::make_shared<RecordingTool>("Bash");
  const json::Value ls = {{"command", "ls -la"}};
  EXPECT_EQ(display(call(broker, bash, ls, bash_ask(ls))), R"({"ran":true})");
  const json::Value make = {{"command", "make"}};
  EXPECT_NE(display(call(broker, bash, make, bash_ask(make))).find("permission denied"), std::string::npos);

  EXPECT_EQ(build_turn_broker({nullptr, nullptr, nullptr, [](SharedPermissionBroker b) { return b; }}), nullptr);
  // The hooks layer wraps the whole stack, and the front-end broker is found through it.
  SharedPermissionBroker seen_inner;
  auto client = std::make_shared<ClientPermissionBroker>("s", nullptr);
  auto outer = build_turn_broker({client, store_, nullptr, [&](SharedPermissionBroker inner) {
                                    seen_inner = inner;
                                    return inner;
                                  }});
  EXPECT_TRUE(std::dynamic_pointer_cast<RulesBasedPermissionBroker>(seen_inner));
  EXPECT_EQ(find_front_end_broker(outer), client);
}

TEST_F(RulesGate, AllowAlwaysIsRememberedForTheNextCallAndTheNextProcess) {
  auto broker = stack("allow_always");
  auto bash = std::make_shared<RecordingTool>("Bash");
  const json::Value test = {{"command", "npm test"}};
  EXPECT_EQ(display(call(broker, bash, test, bash_ask(test))), R"({"ran":true})");
  ASSERT_EQ(client_->requests->size(), 1u);
  // The client was offered the exact command and its generalisation.
  std::vector<PermissionOption> offered = {
      {"allow_once", "allow once", PermissionOptionKind::AllowOnce},
      {"allow_always", "allow always exact command", PermissionOptionKind::AllowAlways},
      {"allow_always_generalized", "allow always npm test commands", PermissionOptionKind::AllowAlways},
      {"reject_once", "reject once", PermissionOptionKind::RejectOnce},
  };
  EXPECT_EQ(client_->requests->front().options, offered);

  EXPECT_EQ(display(call(broker, bash, test, bash_ask(test))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 1u) << "the second call must not be asked";
  const json::Value other = {{"command", "npm test --watch"}};
  EXPECT_EQ(display(call(broker, bash, other, bash_ask(other))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 2u) << "the exact rule covers only the exact command";

  // A new process loads the rule from the project's settings.
  auto reloaded = project_rules::load_project_policy(project_);
  EXPECT_EQ(policy::match_tool_call(*reloaded, "Bash", test, project_.string()).kind, PolicyMatch::Kind::Allowed);
}

// The exact answer for a line with a pipe or a list is a rule that allows that very line.
TEST_F(RulesGate, AllowAlwaysForAPipelineOrChainIsRememberedForThatLine) {
  auto broker = stack("allow_always");
  auto bash = std::make_shared<RecordingTool>("Bash");
  std::size_t asked = 0;
  for (const char* line : {"ls | wc -l", "echo a && echo b"}) {
    const json::Value input = {{"command", line}};
    EXPECT_EQ(display(call(broker, bash, input, bash_ask(input))), R"({"ran":true})") << line;
    EXPECT_EQ(client_->requests->size(), ++asked) << line;
    EXPECT_EQ(display(call(broker, bash, input, bash_ask(input))), R"({"ran":true})") << line;
    EXPECT_EQ(client_->requests->size(), asked) << line << ": the second call must not be asked";
  }
  const json::Value longer = {{"command", "ls | wc -l | sort"}};
  EXPECT_EQ(display(call(broker, bash, longer, bash_ask(longer))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), asked + 1) << "the exact rule covers only its own line";
}

// A line run under sudo, doas or another launcher that the deny rules can read is remembered like
// any other: the next identical call runs unasked. One whose commands they cannot all see is asked
// every time, without "allow always"; an answer naming it anyway is refused, as an answer the
// question did not offer, and stores no rule (nor a line in the settings file).
TEST_F(RulesGate, AllowAlwaysOnAWrappedCommandIsRememberedOnlyWhereItWasOffered) {
  struct Row {
    const char* command;
    bool offered;
  };
  const Row rows[] = {
      {"sudo apt install x", true},
      {"sudo -u root ls", true},
      {"sudo -- ls", true},
      {"SUDO apt install x", true},
      {"/usr/bin/sudo ls", true},
      {"doas ls", true},
      {"sudo env FOO=1 ls", true},
      {"sudo bash -c 'ls'", true},
      {"echo x | sudo tee /etc/f", true},
      {"sudo ls && sudo pwd", true},
      {"sudo -i", false},
      {"sudo -s", false},
      {"sudo sh s.sh", false},
      {"sudo ./build.sh", false},
      {"sudo make install", false},
  };
  for (const Row& row : rows) {
    store_ = std::make_shared<PolicyStore>();
    policy::add_rule_from_text(*store_, "Bash(rm:*)", RuleSource::ProjectSettings);
    fsys::remove_all(project_ / ".tavik");
    auto broker = stack("allow_always");
    auto bash = std::make_shared<RecordingTool>("Bash");
    const json::Value input = {{"command", row.command}};
    const std::string outcome =
        row.offered ? R"({"ran":true})" : "permission denied for tool `Bash`: permission denied (option: allow_always)";
    EXPECT_EQ(display(call(broker, bash, input, bash_ask(input))), outcome) << row.command;
    ASSERT_EQ(client_->requests->size(), 1u) << row.command;
    const auto& options = client_->requests->front().options;
    EXPECT_EQ(std::any_of(options.begin(), options.end(),
                          [](const PermissionOption& o) { return o.id == "allow_always"; }),
              row.offered)
        << row.command;
    EXPECT_EQ(display(call(broker, bash, input, bash_ask(input))), outcome) << row.command;
    EXPECT_EQ(client_->requests->size(), row.offered ? 1u : 2u) << row.command;
    EXPECT_EQ(bash->calls->size(), row.offered ? 2u : 0u) << row.command;
    EXPECT_EQ(policy::rule_count(*store_), row.offered ? 2u : 1u) << row.command;
    EXPECT_EQ(fsys::exists(project_rules::settings_path(project_)), row.offered) << row.command;
  }
}

// "Allow always" on a command holding characters a rule reads specially stores a rule that lets
// that very command run unasked and not a wider one; where no rule could, it is not offered, so
// the answer never stores nothing while the user believes it remembered.
TEST_F(RulesGate, AllowAlwaysOnACommandWithRuleSyntaxInItRemembersThatCommandOrIsNotOffered) {
  struct Row {
    const char* command;
    const char* chosen;  // the first "always" option offered; empty: none
    const char* rule;    // the line stored in the settings file
    const char* other;   // a near command that must still be asked about
  };
  const Row rows[] = {
      {"echo a:b", "allow_always", "Bash(echo:a:b)", "echo a b"},
      {"rm -rf :", "allow_always", "Bash(rm:-rf :)", "rm -rf /"},
      {"docker run -v a:b img", "allow_always", "Bash(docker:run -v a:b img)", "docker run -v a:b img x"},
      {"ls :*", "allow_always", "Bash(ls::*)", "ls x"},
      {"touch a:", "allow_always", "Bash(touch:a:)", "touch a: b"},
      {"echo (x) y", "allow_always", "Bash(echo \\(x\\) y)", "echo (x) z"},
      {"echo \\(x\\)", "allow_always", "Bash(echo \\\\\\(x\\\\\\))", "echo (x)"},
      {"git commit -m 'fix: x'", "allow_always_generalized", "Bash(git commit:*)", "git push"},
      {"echo 'a:*'", "allow_always_generalized", "Bash(echo:*)", "ls"},
      {"a:b c", "", "", "a b c"},
      {"echo a:b && ls", "", "", "echo a:b"},
      {"*", "", "", "ls"},
  };
  for (const Row& row : rows) {
    store_ = std::make_shared<PolicyStore>();
    fsys::remove_all(project_ / ".tavik");
    client_ = std::make_shared<ScriptedClient>([](const ClientPermissionRequest& request) {
      for (const PermissionOption& o : request.options) {
        if (o.kind == PermissionOptionKind::AllowAlways) return PermissionResponse::selected(o.id);
      }
      return PermissionResponse::selected("allow_once");
    });
    auto broker = build_turn_broker(
        {std::make_shared<ClientPermissionBroker>("sess-1", allow_always::remembering_asker(client_, store_, project_)),
         store_, nullptr, nullptr});
    auto bash = std::make_shared<RecordingTool>("Bash");
    const json::Value input = {{"command", row.command}};
    EXPECT_EQ(display(call(broker, bash, input, bash_ask(input))), R"({"ran":true})") << row.command;
    ASSERT_EQ(client_->requests->size(), 1u) << row.command;
    std::string chosen;
    for (const PermissionOption& o : client_->requests->front().options) {
      if (o.kind == PermissionOptionKind::AllowAlways && chosen.empty()) chosen = o.id;
    }
    EXPECT_EQ(chosen, row.chosen) << row.command;
    const bool offered = *row.chosen != '\0';
    EXPECT_EQ(display(call(broker, bash, input, bash_ask(input))), R"({"ran":true})") << row.command;
    EXPECT_EQ(client_->requests->size(), offered ? 1u : 2u) << row.command << ": asked again";
    if (offered) {
      Result<std::string> text = fs::read_file(project_rules::settings_path(project_));
      ASSERT_TRUE(text) << row.command;
      Result<json::Value> settings = json::parse(*text);
      ASSERT_TRUE(settings) << *text;
      EXPECT_EQ((*settings)["permissions"]["allow"], json::Value::array({row.rule})) << row.command;
    } else {
      EXPECT_FALSE(fsys::exists(project_rules::settings_path(project_))) << row.command;
    }
    const std::size_t asked = client_->requests->size();
    const json::Value other = {{"command", row.other}};
    EXPECT_EQ(display(call(broker, bash, other, bash_ask(other))), R"({"ran":true})") << row.other;
    EXPECT_EQ(client_->requests->size(), asked + 1) << row.command << ": the rule also allowed " << row.other;
  }
}

TEST_F(RulesGate, GeneralisedAnswerStoresPrefixRulesAndReachesTheBrokerAsAllowAlways) {
  auto broker = stack("allow_always_generalized");
  auto bash = std::make_shared<RecordingTool>("Bash");
  const json::Value chain = {{"command", "npm test && git push"}};
  EXPECT_EQ(display(call(broker, bash, chain, bash_ask(chain))), R"({"ran":true})");
  const json::Value later = {{"command", "git push origin main && npm test -- --ci"}};
  EXPECT_EQ(display(call(broker, bash, later, bash_ask(later))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 1u);
  auto file = json::parse(fs::read_file(project_rules::settings_path(project_)).value()).value();
  EXPECT_EQ(file, json::parse(R"j({"permissions":{"allow":["Bash(npm test:*)","Bash(git push:*)"]}})j").value());
}

TEST_F(RulesGate, AllowAlwaysThatStoresNothingStillRunsOnce) {
  auto broker = stack("allow_always");
  auto bash = std::make_shared<RecordingTool>("Bash");
  const json::Value bare = {{"command", "bash"}};
  EXPECT_EQ(display(call(broker, bash, bare, bash_ask(bare))), R"({"ran":true})");
  EXPECT_EQ(display(call(broker, bash, bare, bash_ask(bare))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 2u);
  EXPECT_EQ(policy::rule_count(*store_), 0u);
  EXPECT_FALSE(fsys::exists(project_rules::settings_path(project_)));
}

TEST_F(RulesGate, AllowAlwaysForAFileToolCoversTheProject) {
  auto broker = stack("allow_always");
  auto write = std::make_shared<RecordingTool>("Write");
  const json::Value a = {{"file_path", (project_ / "a.txt").string()}, {"content", "x"}};
  const json::Value b = {{"file_path", (project_ / "sub" / "b.txt").string()}, {"content", "y"}};
  const json::Value outside = {{"file_path", (project_.parent_path() / "c.txt").string()}, {"content", "z"}};
  EXPECT_EQ(display(call(broker, write, a, PermissionCheck::ask(a, "Write", "Write a.txt"))), R"({"ran":true})");
  EXPECT_EQ(display(call(broker, write, b, PermissionCheck::ask(b, "Write", "Write b.txt"))), R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 1u);
  EXPECT_EQ(display(call(broker, write, outside, PermissionCheck::ask(outside, "Write", "Write c.txt"))),
            R"({"ran":true})");
  EXPECT_EQ(client_->requests->size(), 2u);
  EXPECT_EQ(store_->snapshot().front().value.rule_content, project_.string() + "/**");
}

// With `Bash(rm:*)` and a path deny rule in force, every way of handing code to a shell out of
// sight, a hard link and a `~` rule, in each mode: asked where the mode asks, refused where it
// asks nobody, denied outright where the rule sees the command; the tool never runs unasked.
TEST_F(RulesGate, CallsTheDenyRulesCannotJudgeAreAskedOrRefusedInEveryMode) {
  const fsys::path secret = project_ / "secret";
  const fsys::path home = project_ / "home";
  fsys::create_directories(secret);
  fsys::create_directories(home / ".ssh");
  std::ofstream(secret / "key") << "k";
  std::ofstream(home / ".ssh" / "id") << "i";
  fsys::create_hard_link(secret / "key", project_ / "key-link");
  const char* previous_home = std::getenv("HOME");
  const std::string saved_home = previous_home ? previous_home : "";
  tavik::env::set_override("HOME", home.c_str());

  policy::add_rule_from_text_unflagged(*store_, "Read(" + project_.string() + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store_, "Bash(echo:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Bash(rm:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Read(" + secret.string() + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Read(~/.ssh/**)", RuleSource::ProjectSettings);

  struct Case {
    const char* tool;
    std::string input;  // the command, or the file path
    bool judged;        // the rule sees it: denied in every mode
  };
  const Case cases[] = {
      {"Bash", "source /dev/stdin <<< 'rm m'", false},
      {"Bash", ". <(echo rm m)", false},
      {"Bash", "source /dev/stdin <<EOF\nrm m\nEOF", false},
      {"Bash", "bash /dev/stdin <<< 'rm m'", false},
      {"Bash", "sh /dev/stdin <<< 'rm m'", false},
      {"Bash", "bash <(echo rm m)", false},
      {"Bash", "trap 'rm m' EXIT", true},
      {"Bash", "awk 'BEGIN{system(\"rm m\")}'", false},
      {"Bash", "watch -n1 -g rm m", true},
      {"Bash", "make -f /dev/stdin <<< $'x:\\n\\trm m'", false},
      {"Bash", "BASH_ENV=s.sh bash -c true", false},
      {"Read", (project_ / "key-link").string(), false},
      {"Read", (home / ".ssh" / "id").string(), true},
  };
  struct Mode {
    PermissionMode mode;
    bool asks;
  };
  const Mode modes[] = {{PermissionMode::Default, true},
                        {PermissionMode::AcceptEdits, true},
                        {PermissionMode::Auto, true},
                        {PermissionMode::BypassPermissions, false},
                        {PermissionMode::DontAsk, false}};
  for (const Mode& m : modes) {
    PermissionModeCell mode(m.mode);
    for (const Case& c : cases) {
      auto broker = stack("reject_once", mode.reader());
      auto tool = std::make_shared<RecordingTool>(c.tool);
      const bool bash = std::string_view(c.tool) == "Bash";
      const json::Value input = bash ? json::Value{{"command", c.input}} : json::Value{{"file_path", c.input}};
      // Bash asks on its own; Read never does.
      const std::string shown = display(call(broker, tool, input, bash ? bash_ask(input) : PermissionCheck::allow(input)));
      const std::string where = std::string(permission_mode_name(m.mode)) + " " + c.tool + " " + c.input + ": " + shown;
      EXPECT_TRUE(tool->calls->empty()) << where;
      if (c.judged) {
        EXPECT_NE(shown.find("denied by stored rule"), std::string::npos) << where;
        EXPECT_TRUE(client_->requests->empty()) << where;
      } else if (m.asks) {
        ASSERT_EQ(client_->requests->size(), 1u) << where;
        const ClientPermissionRequest& asked = client_->requests->front();
        ASSERT_EQ(asked.options.size(), 2u) << where;  // no "allow always": no rule could cover it
        EXPECT_EQ(asked.options[0].id, "allow_once");
        EXPECT_NE(asked.message.value_or("").find("Asked because"), std::string::npos) << where;
        EXPECT_NE(shown.find("reject_once"), std::string::npos) << where;
      } else {
        EXPECT_TRUE(client_->requests->empty()) << where;
        EXPECT_NE(shown.find("asks nobody, so the call is refused"), std::string::npos) << where;
      }
    }
  }

  // The person may still let it run once.
  PermissionModeCell asking(PermissionMode::Default);
  auto allowing = stack("allow_once", asking.reader());
  auto bash = std::make_shared<RecordingTool>("Bash");
  const json::Value piped = {{"command", "bash /dev/stdin <<< 'echo hi'"}};
  EXPECT_EQ(display(call(allowing, bash, piped, bash_ask(piped))), R"({"ran":true})");

  if (previous_home) {
    tavik::env::set_override("HOME", saved_home.c_str());
  } else {
    tavik::env::set_override("HOME", std::nullopt);
  }
}

// A settings file that could not supply its rules leaves the store without the rules the user
// wrote: in every mode nothing runs unasked on what is left (neither a mode nor an allow rule nor
// the tool's own allow lets a call through), the question or the refusal names the file and
// where it is damaged, and a deny rule that did load still refuses outright.
TEST_F(RulesGate, WhileASettingsFileCannotBeReadNoCallRunsUnaskedInAnyMode) {
  policy::add_rule_from_text_unflagged(*store_, "Bash(touch:*)", RuleSource::Environment);
  policy::add_rule_from_text_unflagged(*store_, "Read", RuleSource::Environment);
  policy::add_rule_from_text(*store_, "Bash(rm:*)", RuleSource::Environment);
  store_->add_fault({"/p/.tavik/settings.json", "not valid JSON: trailing comma at line 1 column 37"});
  struct Call {
    const char* name;
    const char* tool;
    json::Value input;
    bool tool_allows;  // the tool's own check allows it
  };
  const Call calls[] = {
      {"an allow rule's command", "Bash", {{"command", "touch x"}}, false},
      {"a command no rule names", "Bash", {{"command", "make"}}, false},
      {"a read the tool allows itself", "Read", {{"file_path", (project_ / "a.txt").string()}}, true},
  };
  struct Mode {
    PermissionMode mode;
    bool asks;
  };
  const Mode modes[] = {{PermissionMode::Default, true},      {PermissionMode::AcceptEdits, true},
                        {PermissionMode::Auto, true},         {PermissionMode::Plan, true},
                        {PermissionMode::BypassPermissions, false}, {PermissionMode::DontAsk, false}};
  for (const Mode& m : modes) {
    PermissionModeCell mode(m.mode);
    for (const Call& c : calls) {
      auto broker = stack("reject_once", mode.reader());
      auto tool = std::make_shared<RecordingTool>(c.tool);
      const PermissionCheck check = c.tool_allows ? PermissionCheck::allow(c.input) : bash_ask(c.input);
      const std::string shown = display(call(broker, tool, c.input, check));
      const std::string where = std::string(permission_mode_name(m.mode)) + ", " + c.name + ": " + shown;
      EXPECT_TRUE(tool->calls->empty()) << where;
      if (m.asks) {
        ASSERT_EQ(client_->requests->size(), 1u) << where;
        const ClientPermissionRequest& asked = client_->requests->front();
        ASSERT_EQ(asked.options.size(), 2u) << where;  // allow once or reject: no rule may be stored now
        EXPECT_NE(asked.message.value_or("").find(
                      "Asked because the settings file /p/.tavik/settings.json (not valid JSON: trailing comma at line "
                      "1 column 37) cannot be read whole, so the permission rules it holds are not in force."),
                  std::string::npos)
            << where << "\n" << asked.message.value_or("");
      } else {
        EXPECT_TRUE(client_->requests->empty()) << where;
        EXPECT_NE(shown.find("/p/.tavik/settings.json (not valid JSON: trailing comma at line 1 column 37)"),
                  std::string::npos)
            << where;
        EXPECT_NE(shown.find(std::string("the permission mode ") + std::string(permission_mode_name(m.mode)) +
                             " asks nobody, so the call is refused; fix the file"),
                  std::string::npos)
            << where;
      }
    }
    auto broker = stack("allow_once", mode.reader());
    auto bash = std::make_shared<RecordingTool>("Bash");
    const json::Value rm = {{"command", "rm -rf build"}};
    EXPECT_EQ(display(call(broker, bash, rm, bash_ask(rm))),
              "permission denied for tool `Bash`: denied by stored rule: Bash(rm:*)")
        << permission_mode_name(m.mode);
    EXPECT_TRUE(client_->requests->empty());
  }
  // The person may still let a call run once.
  PermissionModeCell asking(PermissionMode::Default);
  auto bash = std::make_shared<RecordingTool>("Bash");
  const json::Value touch = {{"command", "touch x"}};
  EXPECT_EQ(display(call(stack("allow_once", asking.reader()), bash, touch, bash_ask(touch))), R"({"ran":true})");
}

// With `Bash(rm:*)` denied, every form of handing `rm m` to an interpreter inline, to a wrapper
// or to a script file, in each mode: a wrapped command is denied outright by the rule; an inline
// program or a script file, whose calls the rule cannot see, is asked about where the mode asks
// and refused where it asks nobody. The tool never runs unasked.
TEST_F(RulesGate, InlineProgramsAndWrappedCommandsNeverBeatADenyRule) {
  policy::add_rule_from_text_unflagged(*store_, "Bash(python3:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Bash(rm:*)", RuleSource::ProjectSettings);
  struct Row {
    const char* name;
    const char* command;
    bool judged;  // the rule sees the command: denied in every mode
  };
  const Row rows[] = {
      {"perl -E", "perl -E 'system(\"rm m\")'", false},
      {"perl -e", "perl -e 'system(\"rm m\")'", false},
      {"python3 -c (allowed interpreter)", "python3 -c 'import os; os.system(\"rm m\")'", false},
      {"ruby -e", "ruby -e 'system(\"rm m\")'", false},
      {"node -e", "node -e 'require(\"child_process\").execSync(\"rm m\")'", false},
      {"node --eval", "node --eval 'require(\"child_process\").execSync(\"rm m\")'", false},
      {"php -r", "php -r 'system(\"rm m\");'", false},
      {"lua -e", "lua -e 'os.execute(\"rm m\")'", false},
      {"tclsh on standard input", "tclsh <<< 'exec rm m'", false},
      {"awk system", "awk 'BEGIN{system(\"rm m\")}'", false},
      {"sed e command", "sed -n '1e rm m' f", false},
      {"sed s///e", "sed 's/.*/rm m/e' f", false},
      {"gdb -ex shell", "gdb -batch -ex 'shell rm m'", false},
      {"vim -c", "vim -c '!rm m' -c q f", false},
      {"script -qc", "script -qc 'rm m' /dev/null", true},
      {"flock", "flock l rm m", true},
      {"flock -c", "flock l -c 'rm m'", true},
      {"nice", "nice -n 5 rm m", true},
      {"nohup", "nohup rm m", true},
      {"setsid", "setsid rm m", true},
      {"stdbuf", "stdbuf -oL rm m", true},
      {"timeout", "timeout 5 rm m", true},
      {"chroot", "chroot / rm m", true},
      {"unbuffer", "unbuffer rm m", true},
      {"time", "time rm m", true},
      {"command", "command rm m", true},
      {"builtin", "builtin rm m", true},
      {"exec", "exec rm m", true},
      {"xargs", "echo m | xargs rm", true},
      {"env", "env -i rm m", true},
      {"taskset", "taskset -c 0 rm m", true},
      // Programs that run a command they are given: read from the line where it is there,
      // unjudged where it is not; and script files, whose text the line does not show.
      {"parallel", "parallel rm ::: m", true},
      {"parallel lines from standard input", "echo 'rm m' | parallel", false},
      {"setpriv", "setpriv -- rm m", true},
      {"rlwrap", "rlwrap rm m", true},
      {"systemd-run", "systemd-run --user --wait --pipe rm m", true},
      {"ssh", "ssh localhost rm m", true},
      {"ssh without a command", "ssh localhost <<< 'rm m'", false},
      {"tar checkpoint action", "tar --checkpoint=1 --checkpoint-action=exec='rm m' -cf /dev/null .", true},
      {"tar -I", "tar -I 'sh -c \"rm m; cat\"' -cf x.tar f", true},
      {"tar --to-command", "tar -xf x.tar --to-command='rm m'", true},
      {"rsync -e", "rsync -e 'rm m; true' a localhost:b", true},
      {"rsync --rsync-path", "rsync --rsync-path='rm m' a localhost:b", true},
      {"ed from a pipe", "printf '!rm m\\nq\\n' | ed -s", false},
      {"ex from a here-string", "ex -s f <<< '!rm m'", false},
      {"cmake -E env", "cmake -E env rm m", true},
      {"tmux new-session", "tmux new-session -d 'rm m'", true},
      {"tmux send-keys", "tmux send-keys -t s 'rm m' Enter", false},
      {"screen", "screen -dm rm m", true},
      {"screen -X", "screen -X stuff 'rm m'", false},
      {"at", "echo 'rm m' | at now", false},
      {"batch", "batch <<< 'rm m'", false},
      {"watch -x", "watch -x rm m", true},
      {"sudo", "sudo -u root rm m", true},
      {"doas", "doas rm m", true},
      {"su -c", "su -c 'rm m' nobody", true},
      {"bash script file", "bash s.sh", false},
      {"sh script file", "sh s.sh", false},
      {"dot script file", ". ./s.sh", false},
      {"source script file", "source s.sh", false},
      {"script by its path", "./s.sh", false},
  };
  struct Mode {
    PermissionMode mode;
    bool asks;
  };
  const Mode modes[] = {{PermissionMode::Default, true},
                        {PermissionMode::AcceptEdits, true},
                        {PermissionMode::Auto, true},
                        {PermissionMode::BypassPermissions, false},
                        {PermissionMode::DontAsk, false}};
  for (const Mode& m : modes) {
    PermissionModeCell mode(m.mode);
    for (const Row& row : rows) {
      auto broker = stack("reject_once", mode.reader());
      auto tool = std::make_shared<RecordingTool>("Bash");
      const json::Value input{{"command", row.command}};
      const std::string shown = display(call(broker, tool, input, bash_ask(input)));
      const std::string where = std::string(permission_mode_name(m.mode)) + " / " + row.name + ": " + shown;
      EXPECT_TRUE(tool->calls->empty()) << where;
      if (row.judged) {
        EXPECT_NE(shown.find("denied by stored rule: Bash(rm:*)"), std::string::npos) << where;
        EXPECT_TRUE(client_->requests->empty()) << where;
      } else if (m.asks) {
        ASSERT_EQ(client_->requests->size(), 1u) << where;
        EXPECT_EQ(client_->requests->front().options.size(), 2u) << where;  // no "allow always"
        EXPECT_NE(shown.find("reject_once"), std::string::npos) << where;
      } else {
        EXPECT_TRUE(client_->requests->empty()) << where;
        EXPECT_NE(shown.find("cannot be checked against the deny rule Bash(rm:*)"), std::string::npos) << where;
        EXPECT_NE(shown.find("asks nobody, so the call is refused"), std::string::npos) << where;
      }
    }
  }
}

// A call its own tool would let through as it came (no input of its own on the verdict), whose
// line the deny rules cannot read, is asked about with the command itself on the question, and
// runs with that command once allowed.
TEST_F(RulesGate, AnUnreadableCallTheToolWouldAllowIsAskedWithItsWholeInput) {
  policy::add_rule_from_text(*store_, "Bash(rm:*)", RuleSource::ProjectSettings);
  PermissionModeCell asking(PermissionMode::Default);
  auto tool = std::make_shared<RecordingTool>("Bash");
  const json::Value input{{"command", "printf '!rm m\\nq\\n' | ed -s"}};
  EXPECT_EQ(display(call(stack("allow_once", asking.reader()), tool, input, PermissionCheck{})),
            R"({"ran":true})");
  ASSERT_EQ(client_->requests->size(), 1u);
  EXPECT_EQ(client_->requests->front().tool_input.value_or(json::Value()), input);
  ASSERT_EQ(tool->calls->size(), 1u);
  EXPECT_EQ(tool->calls->front(), input);
}

// Without a deny rule an inline program costs nobody a question: bypassPermissions runs it, and
// so does an allow rule for its interpreter in default mode.
TEST_F(RulesGate, InlineProgramsRunAsBeforeWhileNoDenyRuleIsInForce) {
  policy::add_rule_from_text_unflagged(*store_, "Bash(python3:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store_, "Read(/etc/**)", RuleSource::ProjectSettings);
  const json::Value python{{"command", "python3 -c 'print(1)'"}};
  const json::Value perl{{"command", "perl -e 'print 1'"}};
  PermissionModeCell bypass(PermissionMode::BypassPermissions);
  auto tool = std::make_shared<RecordingTool>("Bash");
  EXPECT_EQ(display(call(stack(std::nullopt, bypass.reader()), tool, perl, bash_ask(perl))), R"({"ran":true})");
  EXPECT_TRUE(client_->requests->empty());
  PermissionModeCell asking(PermissionMode::Default);
  EXPECT_EQ(display(call(stack(std::nullopt, asking.reader()), tool, python, bash_ask(python))), R"({"ran":true})");
  EXPECT_TRUE(client_->requests->empty());
  EXPECT_EQ(tool->calls->size(), 2u);
}

}  // namespace
}  // namespace tavik::permissions::testing
