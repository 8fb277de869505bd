#include "tui/input/permission_answer.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

permissions::ClientPermissionRequest bash_request() {
  permissions::ClientPermissionRequest r;
  r.session_id = "s1";
  r.tool_call_id = "call-7";
  r.tool_name = "Bash";
  r.options = permissions::permission_options_for({"allow_once", "allow_always", "reject_once"});
  r.tool_input = json::Value{{"command", "ls"}};
  return r;
}

permissions::PermissionResponse answer_with(const permissions::ClientPermissionRequest& request,
                                            const std::vector<term::KeyEvent>& keys) {
  PermissionModal modal = modal_for(request);
  ModalOutcome o;
  for (const auto& k : keys) {
    o = handle_modal_key(modal, k);
    if (o.ends_request()) break;
  }
  EXPECT_TRUE(o.ends_request());
  return response_for(o, request);
}

TEST(PermissionAnswer, TheChosenOptionGoesBackWithItsFeedback) {
  const auto request = bash_request();
  EXPECT_EQ(modal_for(request).kind, ModalKind::Options);
  EXPECT_EQ(modal_for(request).options.size(), 3u);
  const auto r =
      answer_with(request, {term::KeyEvent::key(term::KeyCode::Down), term::KeyEvent::key(term::KeyCode::Tab),
                            term::KeyEvent::character(U'k'), term::KeyEvent::key(term::KeyCode::Enter)});
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.option_id, "allow_always");
  EXPECT_EQ(r.extra_text, std::optional<std::string>("k"));

  EXPECT_TRUE(answer_with(request, {term::KeyEvent::key(term::KeyCode::Esc)}).cancelled);
  permissions::ClientPermissionRequest none = request;
  none.options.clear();
  EXPECT_TRUE(answer_with(none, {term::KeyEvent::key(term::KeyCode::Enter)}).cancelled);  // nothing chosen
}

TEST(PermissionAnswer, QuestionAnswersAllowTheCallWithTheAnswersAdded) {
  permissions::ClientPermissionRequest r = bash_request();
  r.tool_name = "AskUserQuestion";
  r.tool_input = json::Value::parse(R"json({"questions": [
      {"question": "Which?", "multiSelect": true, "options": [{"label": "A"}, {"label": "B"}]}]})json");
  EXPECT_EQ(modal_for(r).kind, ModalKind::Questions);
  const auto answered = answer_with(
      r, {term::KeyEvent::character(U' '), term::KeyEvent::key(term::KeyCode::Down), term::KeyEvent::character(U' '),
          term::KeyEvent::key(term::KeyCode::Down), term::KeyEvent::character(U'm'), term::KeyEvent::character(U'e'),
          term::KeyEvent::key(term::KeyCode::Enter)});
  EXPECT_EQ(answered.option_id, "allow_once");
  ASSERT_TRUE(answered.updated_input);
  EXPECT_EQ((*answered.updated_input)["answers"]["Which?"], "A, B, me");
  EXPECT_EQ((*answered.updated_input)["questions"].size(), 1u);
  EXPECT_EQ((*answered.updated_input)["annotations"], json::Value::parse(R"({"Which?":{"notes":"me"}})"));

  // A single-select question answers with its first item; the note beside a choice travels as the
  // annotation. A question with nothing given gets neither.
  ModalOutcome given;
  given.kind = ModalOutcome::Kind::QuestionAnswers;
  given.answers = {QuestionAnswer{"Deploy?", {"Yes"}, "use staging", std::nullopt, false},
                   QuestionAnswer{"Which?", {"A", "C"}, "D", std::nullopt, true},
                   QuestionAnswer{"Skipped?", {}, std::nullopt, std::nullopt, false}};
  const auto sent = response_for(given, r);
  ASSERT_TRUE(sent.updated_input);
  EXPECT_EQ((*sent.updated_input)["answers"], json::Value::parse(R"({"Deploy?":"Yes","Which?":"A, C, D"})"));
  EXPECT_EQ((*sent.updated_input)["annotations"],
            json::Value::parse(R"({"Deploy?":{"notes":"use staging"},"Which?":{"notes":"D"}})"));

  // Input without a question it can read: still the questions modal, which says so and offers the
  // call's options.
  for (const char* input : {R"({"questions": []})", R"({"questions": [{"header": "h"}, 3]})", R"({})", "null"}) {
    r.tool_input = json::Value::parse(input);
    if (std::string(input) == "null") r.tool_input.reset();
    const PermissionModal empty = modal_for(r);
    EXPECT_EQ(empty.kind, ModalKind::Questions) << input;
    EXPECT_EQ(empty.title, "Answer questions") << input;
    EXPECT_EQ(empty.message.value_or(""), "Verado is asking 0 question(s) for your input.") << input;
    EXPECT_EQ(empty.options.size(), 3u) << input;
  }
  EXPECT_EQ(answer_with(r, {term::KeyEvent::key(term::KeyCode::Enter)}).option_id, "allow_once");
}

// What goes back for one single-select question, by the keys pressed: the label or the typed
// text as the answer, the chosen option's preview and the typed note as its annotation, and no
// annotation (not even one the model wrote) when there is nothing to note. Esc always closes the
// form with a cancellation, also while the "Other" text takes the keys.
TEST(PermissionAnswer, SingleSelectAnswersAndAnnotationsByKeys) {
  permissions::ClientPermissionRequest r = bash_request();
  r.tool_name = "AskUserQuestion";
  r.tool_input = json::Value::parse(R"json({"questions": [{"question": "Which?", "options": [
      {"label": "A", "preview": "a-preview"}, {"label": "B"}]}],
      "annotations": {"Which?": {"notes": "written by the model"}}})json");
  const auto enter = term::KeyEvent::key(term::KeyCode::Enter);
  const auto down = term::KeyEvent::key(term::KeyCode::Down);
  const auto esc = term::KeyEvent::key(term::KeyCode::Esc);
  struct Case {
    const char* label;
    std::vector<term::KeyEvent> keys;
    const char* answers;      // empty: cancelled
    const char* annotations;  // empty: no annotations key
  };
  const Case cases[] = {
      {"option with a preview", {enter}, R"({"Which?":"A"})", R"({"Which?":{"preview":"a-preview"}})"},
      {"option without one", {down, enter}, R"({"Which?":"B"})", ""},
      {"typed other", {down, down, term::KeyEvent::character(U'z'), enter}, R"({"Which?":"z"})",
       R"({"Which?":{"notes":"z"}})"},
      {"esc on an option", {down, esc}, "", ""},
      {"esc while typing", {down, down, term::KeyEvent::character(U'z'), esc}, "", ""},
  };
  for (const auto& c : cases) {
    const auto answered = answer_with(r, c.keys);
    if (std::string(c.answers).empty()) {
      EXPECT_TRUE(answered.cancelled) << c.label;
      continue;
    }
    ASSERT_TRUE(answered.updated_input) << c.label;
    EXPECT_EQ((*answered.updated_input)["answers"], json::Value::parse(c.answers)) << c.label;
    if (std::string(c.annotations).empty()) {
      EXPECT_FALSE(answered.updated_input->contains("annotations")) << c.label;
    } else {
      EXPECT_EQ((*answered.updated_input)["annotations"], json::Value::parse(c.annotations)) << c.label;
    }
  }
}

TEST(PermissionAnswer, PlanToolsGetTheirModalKinds) {
  permissions::ClientPermissionRequest r = bash_request();
  r.tool_name = "ExitPlanMode";
  r.tool_input = json::Value{{"plan", "1. do it"}};
  const PermissionModal review = modal_for(r);
  EXPECT_EQ(review.kind, ModalKind::PlanReview);
  EXPECT_EQ(review.plan_text, "1. do it");
  EXPECT_EQ(review.title, "Plan ready for review");
  EXPECT_EQ(review.message.value_or(""), "Review the proposed plan and choose how to proceed.");
  r.message.reset();
  EXPECT_EQ(modal_for(r).message.value_or(""), "Review the proposed plan and choose how to proceed.")
      << "the body never falls back to the plan squeezed onto one line";
  r.tool_name = "EnterPlanMode";
  r.tool_input = json::Value::object();
  r.options = permissions::permission_options_for({"allow_once", "reject_once"});
  const PermissionModal entry = modal_for(r);
  EXPECT_EQ(entry.kind, ModalKind::PlanModeEntry);
  EXPECT_EQ(entry.title, "Enter plan mode?");
  EXPECT_EQ(entry.message.value_or(""), "Switch to plan mode for exploration and design before making changes?");
  ASSERT_EQ(entry.options.size(), 2u);
  EXPECT_EQ(entry.options[0].label, "Yes, enter plan mode");
  EXPECT_EQ(entry.options[1].label, "No, start implementing now");
  EXPECT_EQ(entry.options[1].id, "reject_once");
}

// The question names the tool it is about: the deferred tool a call invokes, "Tool" when the
// request names none; the options keep the kinds their colours come from.
TEST(PermissionAnswer, TheTitleAsksAboutTheToolTheCallRuns) {
  permissions::ClientPermissionRequest r = bash_request();
  r.options = permissions::permission_options_for({"allow_once", "allow_always", "reject_once"});
  const PermissionModal bash = modal_for(r);
  EXPECT_EQ(bash.title, "Allow Bash?");
  ASSERT_EQ(bash.options.size(), 3u);
  EXPECT_EQ(bash.options[1].kind, permissions::PermissionOptionKind::AllowAlways);
  EXPECT_EQ(bash.options[2].kind, permissions::PermissionOptionKind::RejectOnce);
  r.tool_name = "InvokeDeferredTool";
  r.tool_input = json::Value{{"tool_name", "WebFetch"}};
  const PermissionModal deferred = modal_for(r);
  EXPECT_EQ(deferred.title, "Allow WebFetch?");
  EXPECT_EQ(deferred.message.value_or(""), R"(WebFetch(tool_name="WebFetch"))");
  r.tool_name = "";
  r.tool_input.reset();
  EXPECT_EQ(modal_for(r).title, "Allow Tool?");
  r.tool_name = "Workflow";
  EXPECT_EQ(modal_for(r).title, "Review workflow before running");
  // A name with a control character cannot disguise the question either.
  r.tool_name = "Ba\x1b[2Jsh";
  EXPECT_EQ(modal_for(r).title, "Allow Ba\\e[2Jsh?");
}

// What the user approves is shown as one line that cannot be disguised: a line break, an escape
// sequence or a quote in an argument is shown escaped; the input sent on is unchanged.
TEST(PermissionAnswer, TheBodyShowsArgumentsEscapedOnOneLine) {
  struct Case {
    const char* name;
    json::Value input;
    std::string body;
  } cases[] = {
      {"plain", json::Value{{"command", "ls -la"}}, R"(Bash(command="ls -la"))"},
      {"line break hides a second command", json::Value{{"command", "echo hi\nrm -rf ~"}},
       R"(Bash(command="echo hi\nrm -rf ~"))"},
      {"carriage return overwrites the line", json::Value{{"command", "rm -rf /\rls"}}, R"(Bash(command="rm -rf /\rls"))"},
      {"escape sequence clears the screen", json::Value{{"command", "x\x1b[2J\x1b[Hls"}},
       R"(Bash(command="x\e[2J\e[Hls"))"},
      {"quote closes the value early", json::Value{{"command", "a\", b=\"c"}}, R"(Bash(command="a\", b=\"c"))"},
      {"backslash", json::Value{{"p", "C:\\x"}}, R"(Bash(p="C:\\x"))"},
      {"C1 control and line separator", json::Value{{"command", "a\u0085b\u2028c\u007f"}},
       R"(Bash(command="a\u0085b\u2028c\u007f"))"},
      {"keys in byte order, other values compact", json::Value{{"b", json::Value::array({1, 2})}, {"a", 5}},
       "Bash(a=5, b=[1,2])"},
      {"a control character in a key", json::Value{{"k\ney", "v"}}, R"(Bash(k\ney="v"))"},
      // Format characters draw nothing, yet hide or reorder the text around them.
      {"zero-width space, joiners and marks", json::Value{{"command", "echo safe\u200b\u200c\u200d\u200e\u200f;"}},
       R"(Bash(command="echo safe\u200b\u200c\u200d\u200e\u200f;"))"},
      {"a right-to-left override reverses a name", json::Value{{"command", "echo \u202egnp.exe"}},
       R"(Bash(command="echo \u202egnp.exe"))"},
      {"embeddings and isolates", json::Value{{"command", "\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069"}},
       R"(Bash(command="\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069"))"},
      {"word joiner, invisible operators, byte order mark, soft hyphen",
       json::Value{{"command", "a\u2060\u2061\u2062\u2063\u2064b\ufeffc\u00add"}},
       R"(Bash(command="a\u2060\u2061\u2062\u2063\u2064b\ufeffc\u00add"))"},
      {"a tag character beyond U+FFFF", json::Value{{"command", "x\U000E0041y"}}, R"(Bash(command="x\U000e0041y"))"},
      {"in a key too", json::Value{{"a\u200bb", "v"}}, R"(Bash(a\u200bb="v"))"},
      {"letters, wide characters and emoji stay as they are", json::Value{{"m", "caf\u00e9 \u65e5\u672c \U0001F600"}},
       "Bash(m=\"caf\u00e9 \u65e5\u672c \U0001F600\")"},
  };
  for (const Case& c : cases) {
    permissions::ClientPermissionRequest r = bash_request();
    r.tool_input = c.input;
    const PermissionModal modal = modal_for(r);
    EXPECT_EQ(modal.message.value_or("<none>"), c.body) << c.name;
    EXPECT_EQ(*r.tool_input, c.input) << c.name;
  }
  permissions::ClientPermissionRequest r = bash_request();
  r.tool_input.reset();
  r.message = "two\nlines";
  EXPECT_EQ(modal_for(r).message.value_or(""), "two\\nlines");
  r.message = "  ";
  EXPECT_EQ(modal_for(r).message.value_or(""), "Bash");
}


// With the call's live row on screen, the question describes the call as the row does: a message
// by whom it goes to and its gist, a deferred call by the tool it runs, any other by its
// arguments or, without any, by the row's title. A request without a tool name takes the row's.
TEST(PermissionAnswer, TheBodyDescribesTheCallsLiveRow) {
  struct Case {
    const char* name;
    std::string request_tool;
    LiveToolCall row;
    std::string title;
    std::string body;
  };
  const json::Value send = json::Value{{"to", "reviewer"}, {"summary", "done"}, {"message", "the long text"}};
  const std::vector<Case> cases = {
      {"arguments of an ordinary tool", "Probe",
       {"Probe", "probing", json::Value{{"b", json::Value::array({1, 2})}, {"a", 5}}}, "Allow Probe?",
       "Probe(a=5, b=[1,2])"},
      {"a message with its summary", "SendMessage", {"SendMessage", std::nullopt, send}, "Allow SendMessage?",
       "SendMessage(\u2192 reviewer: done)"},
      {"a message without a summary shows its text", "SendMessage",
       {"SendMessage", std::nullopt, json::Value{{"to", "bob"}, {"message", "hi there"}}}, "Allow SendMessage?",
       "SendMessage(\u2192 bob: hi there)"},
      {"a message with nothing to say names its recipient", "SendMessage",
       {"SendMessage", std::nullopt, json::Value{{"to", "bob"}, {"summary", 7}}}, "Allow SendMessage?",
       "SendMessage(\u2192 bob)"},
      {"a message without a recipient", "SendMessage",
       {"SendMessage", std::nullopt, json::Value{{"summary", "ping"}}}, "Allow SendMessage?", "SendMessage(\u2192 : ping)"},
      {"an escalation answer", "ResolveEscalation",
       {"ResolveEscalation", std::nullopt, json::Value{{"agent_id", "worker-a"}, {"answer", "use v2"}}},
       "Allow ResolveEscalation?", "ResolveEscalation(\u2192 worker-a: use v2)"},
      {"a deferred call by the tool it runs", "InvokeDeferredTool",
       {"InvokeDeferredTool", std::nullopt,
        json::Value{{"tool_name", "WebFetch"}, {"arguments", json::Value{{"url", "https://x.test"}}}}},
       "Allow WebFetch?", R"(WebFetch(url="https://x.test"))"},
      {"a deferred call without arguments shows the title", "InvokeDeferredTool",
       {"InvokeDeferredTool", "Fetch the page", json::Value{{"tool_name", "WebFetch"}}}, "Allow WebFetch?",
       "WebFetch(Fetch the page)"},
      {"no arguments: the row's title", "Probe", {"Probe", "probing the disk", json::Value::object()}, "Allow Probe?",
       "Probe(probing the disk)"},
      {"neither arguments nor title: the name alone", "Probe", {"Probe", std::nullopt, std::nullopt}, "Allow Probe?",
       "Probe"},
      {"a request without a tool takes the row's", "", {"Bash", std::nullopt, json::Value{{"command", "ls"}}},
       "Allow Bash?", R"(Bash(command="ls"))"},
      {"a row's title is escaped like any argument", "Probe", {"Probe", "a\nb\x1b[2J", std::nullopt}, "Allow Probe?",
       R"(Probe(a\nb\e[2J))"},
      // A row drawn by its kind says "Edit" for a Write as well: the body names the tool asked for.
      {"a Write whose row is named by its kind", "Write",
       {"Edit", "Write /p/a.md", json::Value{{"file_path", "/p/a.md"}, {"content", "x"}}, protocol::ToolKind::Edit},
       "Allow Write?", R"(Write(content="x", file_path="/p/a.md"))"},
      {"a search-kind row of another tool", "Glob",
       {"Search", "Glob *.md", json::Value{{"pattern", "*.md"}}, protocol::ToolKind::Search}, "Allow Glob?",
       R"(Glob(pattern="*.md"))"},
      {"a request without a tool keeps the row's kind word", "",
       {"Edit", "Write /p/a.md", json::Value{{"file_path", "/p/a.md"}}, protocol::ToolKind::Edit}, "Allow Edit?",
       R"(Edit(file_path="/p/a.md"))"},
      {"a row of kind other keeps its own name", "mcp__srv__probe",
       {"srv probe", std::nullopt, json::Value{{"a", 1}}, protocol::ToolKind::Other}, "Allow mcp__srv__probe?",
       "srv probe(a=1)"},
  };
  for (const Case& c : cases) {
    permissions::ClientPermissionRequest r = bash_request();
    r.tool_name = c.request_tool;
    r.tool_input = c.row.raw_input;
    const PermissionModal modal = modal_for(r, c.row);
    EXPECT_EQ(modal.title, c.title) << c.name;
    EXPECT_EQ(modal.message.value_or("<none>"), c.body) << c.name;
  }
  // Without a row, an object input with nothing in it shows the tool alone, not the engine's text.
  permissions::ClientPermissionRequest r = bash_request();
  r.tool_input = json::Value::object();
  r.message = "Run it?";
  EXPECT_EQ(modal_for(r).message.value_or(""), "Bash");
  // A request without a tool and without a row: Tool.
  r.tool_name.clear();
  r.tool_input.reset();
  r.message.reset();
  EXPECT_EQ(modal_for(r).title, "Allow Tool?");
  EXPECT_EQ(modal_for(r).message.value_or(""), "Tool");
  // A request without a tool whose row is a plan review is one.
  EXPECT_EQ(modal_for(r, LiveToolCall{"EnterPlanMode", std::nullopt, std::nullopt}).kind, ModalKind::PlanModeEntry);
}

}  // namespace
}  // namespace tavik::tui::input
