/*
 * Runs checks through a ClientPermissionBroker whose client is replaced by a scripted asker. A
 * check that asks becomes one request, unless the session's mode settles it first, and the reply
 * is turned into a tool run, a denial or an execution failure. The helper run() builds the tool,
 * asker and broker afresh for each call and hands back the outcome with both recorders, so tests
 * can compare what the client was asked with what the tool received.
 */
#include <gtest/gtest.h>

#include "engine-core/permission/front_end_request.hpp"
#include "engine-core/permission/recording_tool.hpp"
#include "permissions/mode_cell.hpp"

namespace tavik::permissions::testing {
namespace {

const json::Value kInput = {{"file_path", "/work/a.txt"}};
// Has an extra field that kInput lacks, so the recorded call shows that the check's input was run
// and not the one received.
const json::Value kShown = {{"file_path", "/work/a.txt"}, {"content", "x"}};

// The protocol side as the broker sees it: keeps every request and gives one scripted answer.
class ScriptedAsker final : public ClientPermissionAsker {
 public:
  explicit ScriptedAsker(Result<PermissionResponse> reply) : reply_(std::move(reply)) {}
  // The method is const, yet it must record. The vector sits behind a shared pointer, which a
  // const method may still write through.
  async::Task<Result<PermissionResponse>> ask(ClientPermissionRequest request) const override {
    requests->push_back(std::move(request));
    // Returns a copy, so the asker would give the same answer to a further request.
    co_return reply_;
  }
  std::shared_ptr<std::vector<ClientPermissionRequest>> requests =
      std::make_shared<std::vector<ClientPermissionRequest>>();

 private:
  Result<PermissionResponse> reply_;
};

// An ask with a complete prompt. Passing no ids leaves the broker to supply the default options.
PermissionCheck ask_with(std::vector<std::string> ids, std::string message = "Write wants to create a.txt") {
  PermissionCheck check;
  check.behavior = PermissionBehavior::Ask;
  check.updated_input = kShown;
  check.prompt = PermissionPrompt{"Write file", std::move(message), std::move(ids), std::nullopt};
  return check;
}

PermissionResponse selected(std::string id, std::optional<std::string> note = std::nullopt,
                            std::optional<json::Value> updated = std::nullopt) {
  PermissionResponse r = PermissionResponse::selected(std::move(id));
  r.extra_text = std::move(note);
  r.updated_input = std::move(updated);
  return r;
}

// Shares ownership of the tool and the asker, so their records can still be read after the broker
// is gone.
struct Run {
  tool::ToolCallOutcome outcome;
  std::shared_ptr<RecordingTool> tool;
  std::shared_ptr<ScriptedAsker> asker;
};

// Without a mode reader no mode steps in and the question goes to the client. The default context
// has no call id of its own.
Run run(Result<PermissionResponse> reply, PermissionCheck check, PermissionModeReader mode = nullptr,
        tool::ToolContext context = {}, std::string tool_name = "Write") {
  async::Runtime rt;
  auto tool = std::make_shared<RecordingTool>(std::move(tool_name));
  auto asker = std::make_shared<ScriptedAsker>(std::move(reply));
  ClientPermissionBroker broker("sess-9", asker, std::move(mode));
  // block_on finishes the request before the function returns, so the context and the other locals
  // outlive the task that uses them.
  auto outcome = rt.block_on(broker.request(tool, kInput, context, std::move(check)));
  return {std::move(outcome), tool, asker};
}

// Cancelling is enough here, as only the request is inspected. The second half covers the
// fallbacks: an empty option list, a blank message and a call id taken from the context.
TEST(ClientBroker, TheRequestNamesTheOptionsTheClientMayChoose) {
  auto r = run(PermissionResponse::cancel(),
               ask_with({"allow_once", "reject_once", "yes_clear_context_accept", "yes_accept_edits", "deny_always"}));
  ASSERT_EQ(r.asker->requests->size(), 1u);
  const auto& req = r.asker->requests->front();
  EXPECT_EQ(req.session_id, "sess-9");
  EXPECT_EQ(req.tool_call_id, "tool-call");
  EXPECT_EQ(req.tool_name, "Write");
  EXPECT_EQ(req.message, "Write wants to create a.txt");
  EXPECT_EQ(req.tool_input, kShown);
  EXPECT_FALSE(req.metadata.has_value());
  // Five ids go in and four options come out, in their original order. deny_always gets the
  // lasting reject kind, although its label is just the id with blanks.
  std::vector<PermissionOption> expected = {
      {"allow_once", "allow once", PermissionOptionKind::AllowOnce},
      {"reject_once", "reject once", PermissionOptionKind::RejectOnce},
      // A client cannot clear the context: the choice that would is not offered.
      {"yes_accept_edits", "Yes, auto-accept edits", PermissionOptionKind::AllowOnce},
      {"deny_always", "deny always", PermissionOptionKind::RejectAlways},
  };
  EXPECT_EQ(req.options, expected);

  // With an id in the context the request carries it; the run above had none and fell back to
  // "tool-call".
  tool::ToolContext with_id;
  with_id.tool_call_id = "toolu_1";
  auto blank = run(PermissionResponse::cancel(), ask_with({}, "   "), nullptr, with_id);
  const auto& req2 = blank.asker->requests->front();
  // A message of blanks alone is left out of the request instead of being sent as it is.
  EXPECT_FALSE(req2.message.has_value());
  EXPECT_EQ(req2.tool_call_id, "toolu_1");
  std::vector<PermissionOption> defaults = {{"allow_once", "Allow once", PermissionOptionKind::AllowOnce},
                                            {"reject_once", "Reject once", PermissionOptionKind::RejectOnce}};
  EXPECT_EQ(req2.options, defaults);
}

TEST(ClientBroker, AnswersMapToRunningTheToolOrARefusal) {
  // The note inside the input has blanks around it, while the reply carries the trimmed one. The
  // tool must receive this object untouched, and the result must show the reply's version.
  const json::Value edited = {{"file_path", "/work/b.txt"}, {"permissionExtraText", "  mind the tabs  "}};
  struct Case {
    const char* what;
    Result<PermissionResponse> reply;
    const char* expected;
    std::optional<json::Value> ran_with;
  };
  // Two kinds of failure are kept apart. An answer that doesn't allow reads "permission denied",
  // and an Error from the asker reads "execution failed" with the error's own text. Ids are
  // compared exactly, so a leading blank or upper case turns allow_once into a rejection that
  // quotes the id as sent. An empty id is reported as reject_once.
  const std::vector<Case> cases = {
      {"allow once runs the shown input", selected("allow_once"), R"({"ran":true})", kShown},
      {"allow always runs and remembers nothing", selected("allow_always"), R"({"ran":true})", kShown},
      {"the client's input is used as sent, and its note reaches the result",
       selected("allow_once", "mind the tabs", edited), R"({"permissionExtraText":"mind the tabs","ran":true})",
       edited},
      {"reject once with the client's note", selected("reject_once", "mind the tabs"),
       "permission denied for tool `Write`: permission denied (option: reject_once). User note: mind the tabs",
       std::nullopt},
      {"an unknown id is a rejection naming it", selected("maybe"),
       "permission denied for tool `Write`: permission denied (option: maybe)", std::nullopt},
      {"a clear-context id is a rejection here", selected("yes_clear_context_accept"),
       "permission denied for tool `Write`: permission denied (option: yes_clear_context_accept)", std::nullopt},
      // The client is another program: only what it was offered counts.
      {"an allowing id the question did not offer", selected("yes_bypass_permissions"),
       "permission denied for tool `Write`: permission denied (option: yes_bypass_permissions)", std::nullopt},
      {"another allowing id it did not offer", selected("yes_accept_edits"),
       "permission denied for tool `Write`: permission denied (option: yes_accept_edits)", std::nullopt},
      {"an offered id in another case", selected("ALLOW_ONCE"),
       "permission denied for tool `Write`: permission denied (option: ALLOW_ONCE)", std::nullopt},
      {"an offered id with a blank", selected(" allow_once"),
       "permission denied for tool `Write`: permission denied (option:  allow_once)", std::nullopt},
      {"an answer naming no option never runs the tool", selected(""),
       "permission denied for tool `Write`: permission denied (option: reject_once)", std::nullopt},
      {"cancelled", PermissionResponse::cancel(), "permission denied for tool `Write`: permission request cancelled",
       std::nullopt},
      {"the writer has gone", Error("permission request receiver gone"),
       "tool `Write` execution failed: permission request receiver gone", std::nullopt},
      {"no answer came", Error("permission request response dropped"),
       "tool `Write` execution failed: permission request response dropped", std::nullopt},
      {"the answer did not read", Error("permission request failed (code -32603): boom"),
       "tool `Write` execution failed: permission request failed (code -32603): boom", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row is offered the same three ids, so the outcome depends on the reply alone.
    auto r = run(c.reply, ask_with({"allow_once", "allow_always", "reject_once"}));
    EXPECT_EQ(display(r.outcome), c.expected);
    if (c.ran_with) {
      ASSERT_EQ(r.tool->calls->size(), 1u);
      EXPECT_EQ(r.tool->calls->front(), *c.ran_with);
    } else {
      EXPECT_TRUE(r.tool->calls->empty());
    }
  }
}

// The asker is ready to allow, so a refusal here can only come from the check itself, and the
// empty request list confirms that nobody was asked.
TEST(ClientBroker, ChecksThatDoNotAskNeverReachTheClient) {
  PermissionCheck deny;
  deny.behavior = PermissionBehavior::Deny;
  PermissionCheck bare;
  bare.behavior = PermissionBehavior::Ask;
  struct Case {
    PermissionCheck check;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {PermissionCheck::allow(kShown), R"({"ran":true})"},
      {deny, "permission denied for tool `Write`: tool permission denied"},
      {bare, "permission denied for tool `Write`: tool permission request missing payload"},
  };
  for (const auto& c : cases) {
    auto r = run(selected("allow_once"), c.check);
    EXPECT_EQ(display(r.outcome), c.expected);
    EXPECT_TRUE(r.asker->requests->empty());
  }
}

// Asked and ran are checked separately because a call can go unasked for opposite reasons:
// BypassPermissions runs it, DontAsk refuses it.
TEST(ClientBroker, TheSessionModeSettlesQuestionsBeforeTheClientSeesThem) {
  tool::ToolContext in_project;
  // Puts /work/a.txt inside the working directory, which the AcceptEdits row needs to let the
  // write run unasked.
  in_project.cwd = "/work";
  struct Case {
    PermissionMode mode;
    std::string tool;
    bool asked;
    bool ran;
  };
  const std::vector<Case> cases = {
      {PermissionMode::Default, "Write", true, true},      {PermissionMode::BypassPermissions, "Bash", false, true},
      {PermissionMode::AcceptEdits, "Write", false, true}, {PermissionMode::AcceptEdits, "Bash", true, true},
      {PermissionMode::Plan, "Write", false, false},       {PermissionMode::Plan, "Bash", true, true},
      {PermissionMode::DontAsk, "Write", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(permission_mode_name(c.mode)) + " " + c.tool);
    PermissionModeCell mode(c.mode);
    // The client would allow every question, so a call that doesn't run was stopped by the mode.
    auto r = run(selected("allow_once"), ask_with({"allow_once", "reject_once"}), mode.reader(), in_project, c.tool);
    EXPECT_EQ(r.asker->requests->size(), c.asked ? 1u : 0u);
    EXPECT_EQ(r.tool->calls->size(), c.ran ? 1u : 0u);
    EXPECT_EQ(r.outcome.ok(), c.ran);
  }
}

// Reads the note from a client's input object. Blanks and line breaks around it are removed, and a
// note that is then empty counts as none.
TEST(ClientBroker, ClientExtraTextIsATrimmedNonEmptyString) {
  EXPECT_EQ(client_extra_text(json::Value{{"permissionExtraText", "  note \n"}}), "note");
  EXPECT_EQ(client_extra_text(json::Value{{"permissionExtraText", "   "}}), std::nullopt);
  // A number isn't converted to text, and in the next line an input that isn't an object has no
  // field to read. Both give nullopt and no error.
  EXPECT_EQ(client_extra_text(json::Value{{"permissionExtraText", 3}}), std::nullopt);
  EXPECT_EQ(client_extra_text(json::Value("note")), std::nullopt);
}

}  // namespace
}  // namespace tavik::permissions::testing
