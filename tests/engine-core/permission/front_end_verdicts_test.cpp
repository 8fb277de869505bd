// One permission verdict whichever front end is asking: the interface (and a background job's
// worker, which wires the same channel broker and answers through its viewers), a protocol client,
// and a teammate's own turn, which nobody watches. The tools are the real built-in tools, so each
// verdict starts from the tool's own check; only `call` is replaced, to see whether the tool ran. The team tools never
// put a question to anybody: a teammate, whom nobody can be asked for, must be able to message its
// lead and answer a shutdown request, and the lead's messages to its own teammates are no act on
// the user's machine. The catalogue's "requires permission" mark is not what decides this.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/teammate_turn.hpp"
#include "engine-core/permission/channel_broker.hpp"
#include "engine-core/permission/front_end_request.hpp"
#include "engine-core/permission/sub_agent_broker.hpp"
#include "engine-core/permission/turn_broker.hpp"
#include "engine/policy/builtin_registry.hpp"
#include "permissions/mode_cell.hpp"
#include "permissions/policy_store.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"

namespace tavik::permissions {
namespace {

namespace fsys = std::filesystem;

// A real tool whose every step but `call` is its own; `call` only notes that it ran.
class RanProbe final : public tool::Tool {
 public:
  explicit RanProbe(tool::SharedTool real) : real_(std::move(real)) {}
  std::string name() const override { return real_->name(); }
  std::string_view description() const override { return real_->description(); }
  std::string_view prompt() const override { return real_->prompt(); }
  json::Value input_schema() const override { return real_->input_schema(); }
  bool requires_permission(const json::Value& input) const override { return real_->requires_permission(input); }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override {
    co_return co_await real_->validate_input(input);
  }
  async::Task<tool::ToolResult<PermissionCheck>> check_permissions(const json::Value& input,
                                                                   const tool::ToolContext& context) const override {
    co_return co_await real_->check_permissions(input, context);
  }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value{{"ran", true}};
  }

 private:
  tool::SharedTool real_;
};

enum class FrontEnd { Interface, Protocol, Teammate };

const char* front_end_name(FrontEnd f) {
  switch (f) {
    case FrontEnd::Interface:
      return "interface";
    case FrontEnd::Protocol:
      return "protocol";
    case FrontEnd::Teammate:
      return "teammate";
  }
  return "?";
}

// The protocol client: notes each question and allows it once.
class AllowingClient final : public ClientPermissionAsker {
 public:
  async::Task<Result<PermissionResponse>> ask(ClientPermissionRequest request) const override {
    asked->push_back(request.tool_name);
    co_return PermissionResponse::selected("allow_once");
  }
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
};

// The interface's person: answers each question in the modal with allow once.
async::Task<void> allowing_person(std::shared_ptr<QueryReceiver> inbox,
                                  std::shared_ptr<std::vector<std::string>> asked) {
  while (auto query = co_await inbox->recv()) {
    asked->push_back(query->tool);
    query->responder.send(PermissionResponse::selected("allow_once"));
  }
}

async::Task<tool::ToolCallOutcome> call_once(std::shared_ptr<QueryReceiver> person_inbox,
                                             std::shared_ptr<std::vector<std::string>> asked, tool::SharedTool tool,
                                             json::Value input, tool::ToolContext context,
                                             SharedPermissionBroker broker) {
  if (person_inbox) async::spawn(allowing_person(std::move(person_inbox), std::move(asked)));
  co_return co_await tool::run_found_tool(std::move(tool), std::move(input), std::move(context), std::move(broker));
}

struct Row {
  const char* name;
  const char* tool;
  json::Value input;
  PermissionMode mode;
  const char* deny_rule;  // a stored deny rule of the project, or null
  // "ran" (nobody asked), "asked, ran" (a person allowed it once), or the refusal's display text.
  std::string verdict;
};

class FrontEndVerdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = fsys::temp_directory_path() / ("tavik-verdicts-" + std::to_string(::getpid()));
    fsys::create_directories(project_);
  }
  void TearDown() override { fsys::remove_all(project_); }

  // The verdict of one call through the road and the broker stack `front_end` builds for a turn,
  // the way the engine builds it.
  std::string verdict(FrontEnd front_end, const Row& row) {
    auto real = tool_registry::find_tool_by_name(*registry_, row.tool);
    if (!real) return std::string("no tool ") + row.tool;
    auto store = std::make_shared<PolicyStore>();
    if (row.deny_rule) policy::add_rule_from_text(*store, row.deny_rule, RuleSource::ProjectSettings);
    PermissionModeCell mode(row.mode);
    auto asked = std::make_shared<std::vector<std::string>>();

    SharedPermissionBroker broker;
    std::shared_ptr<QueryReceiver> person_inbox;
    switch (front_end) {
      case FrontEnd::Interface: {
        auto [tx, rx] = async::channel<PermissionQuery>();
        auto engine_broker = std::make_shared<ChannelPermissionBroker>(std::move(tx));
        engine_broker->set_auto_mode(nullptr, mode.reader());
        person_inbox = std::make_shared<QueryReceiver>(std::move(rx));
        broker = build_turn_broker({engine_broker->per_turn_copy("sess-1"), store, mode.reader(), nullptr});
        break;
      }
      case FrontEnd::Protocol: {
        auto client = std::make_shared<AllowingClient>();
        asked = client->asked;
        broker = build_turn_broker({std::make_shared<ClientPermissionBroker>("sess-1", client, mode.reader()), store,
                                    mode.reader(), nullptr});
        break;
      }
      case FrontEnd::Teammate:
        broker =
            coordinator::teammate_permission_broker(std::make_shared<tool::NonInteractivePermissionBroker>(), store);
        break;
    }

    tool::ToolContext context;
    context.cwd = project_;
    context.tool_call_id = "call-1";
    async::Runtime rt;  // last: the person's task goes before the state it points at
    auto outcome = rt.block_on(
        call_once(person_inbox, asked, std::make_shared<RanProbe>(real), row.input, std::move(context), broker));
    if (!outcome.ok()) return outcome.error().display();
    return asked->empty() ? "ran" : "asked, ran";
  }

  fsys::path project_;
  tool_registry::SharedToolRegistry registry_ = tool_registry::build_default_registry();
};

TEST_F(FrontEndVerdicts, TeamToolsRunUnaskedInEveryFrontEndAndModeWhileStoredRulesStillRefuse) {
  const json::Value message = {{"to", "bob"}, {"message", "What is the answer?"}};
  const json::Value shutdown = {{"to", "bob"}, {"message", {{"type", "shutdown_request"}}}};
  const json::Value spawn = {{"name", "bob"}, {"prompt", "Greet the lead."}, {"team_name", "t"}};
  const std::vector<Row> rows = {
      {"SendMessage, default mode", "SendMessage", message, PermissionMode::Default, nullptr, "ran"},
      {"SendMessage, shutdown request", "SendMessage", shutdown, PermissionMode::Default, nullptr, "ran"},
      {"SendMessage, plan mode", "SendMessage", message, PermissionMode::Plan, nullptr, "ran"},
      {"SendMessage, don't ask", "SendMessage", message, PermissionMode::DontAsk, nullptr, "ran"},
      {"SendMessage, accept edits", "SendMessage", message, PermissionMode::AcceptEdits, nullptr, "ran"},
      {"SendMessage, auto", "SendMessage", message, PermissionMode::Auto, nullptr, "ran"},
      {"TeamCreate", "TeamCreate", {{"team_name", "t"}}, PermissionMode::Default, nullptr, "ran"},
      {"TeamDelete", "TeamDelete", json::Value::object(), PermissionMode::Plan, nullptr, "ran"},
      {"Agent spawning a teammate", "Agent", spawn, PermissionMode::Default, nullptr, "ran"},
      {"SendMessage under a deny rule", "SendMessage", message, PermissionMode::Default, "SendMessage",
       "permission denied for tool `SendMessage`: denied by stored rule: SendMessage"},
      {"TeamCreate under a deny rule, bypass",
       "TeamCreate",
       {{"team_name", "t"}},
       PermissionMode::BypassPermissions,
       "TeamCreate",
       "permission denied for tool `TeamCreate`: denied by stored rule: TeamCreate"},
  };
  for (const auto& row : rows) {
    for (FrontEnd f : {FrontEnd::Interface, FrontEnd::Protocol, FrontEnd::Teammate}) {
      EXPECT_EQ(verdict(f, row), row.verdict) << row.name << " / " << front_end_name(f);
    }
  }
}

// The same stacks do put a question to a person when the tool's own check asks, so the rows above
// say something: both front ends ask, and neither asks once the mode settles it.
TEST_F(FrontEndVerdicts, AShellCommandIsAskedAlikeInBothFrontEnds) {
  const json::Value make = {{"command", "make install"}};
  const std::vector<Row> rows = {
      {"default", "Bash", make, PermissionMode::Default, nullptr, "asked, ran"},
      {"bypass", "Bash", make, PermissionMode::BypassPermissions, nullptr, "ran"},
      {"deny rule", "Bash", make, PermissionMode::Default, "Bash(make:*)",
       "permission denied for tool `Bash`: denied by stored rule: Bash(make:*)"},
  };
  for (const auto& row : rows) {
    for (FrontEnd f : {FrontEnd::Interface, FrontEnd::Protocol}) {
      EXPECT_EQ(verdict(f, row), row.verdict) << row.name << " / " << front_end_name(f);
    }
  }
}

// A teammate's turn asks nobody, but the project's stored rules hold for it as for its lead.
TEST_F(FrontEndVerdicts, ATeammateIsHeldToTheStoredRules) {
  const json::Value make = {{"command", "make install"}};
  const json::Value wipe = {{"command", "rm -rf build"}};
  const std::vector<Row> rows = {
      {"no rule", "Bash", make, PermissionMode::Default, nullptr, "ran"},
      {"deny rule", "Bash", make, PermissionMode::Default, "Bash(make:*)",
       "permission denied for tool `Bash`: denied by stored rule: Bash(make:*)"},
      {"deleting files needs the user", "Bash", wipe, PermissionMode::Default, nullptr,
       std::string("permission denied for tool `Bash`: ") + std::string(kBackgroundApprovalRefusal)},
  };
  for (const auto& row : rows) EXPECT_EQ(verdict(FrontEnd::Teammate, row), row.verdict) << row.name;
}

}  // namespace
}  // namespace tavik::permissions
