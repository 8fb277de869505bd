// Session updates applied to the interface's state: what the user sees of a turn.

#include <gtest/gtest.h>

#include "tui/update/apply_update.hpp"

#include "protocol/tool_hook_times.hpp"

#include "tui/render/theme.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui {
namespace {

protocol::SessionUpdateParams params(protocol::SessionUpdate update) { return {"sess-1", std::move(update)}; }

protocol::SessionUpdateParams text(std::string t) {
  return params(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(std::move(t))});
}

protocol::SessionUpdateParams tool_call(std::string id, std::string title, protocol::ToolKind kind,
                                        std::optional<json::Value> input = std::nullopt,
                                        std::optional<json::Value> output = std::nullopt) {
  protocol::ToolCall call;
  call.tool_call_id = std::move(id);
  call.title = std::move(title);
  call.kind = kind;
  call.raw_input = std::move(input);
  call.raw_output = std::move(output);
  return params(std::move(call));
}

protocol::SessionUpdateParams tool_done(std::string id, protocol::ToolCallStatus status) {
  protocol::ToolCallUpdate update;
  update.tool_call_id = std::move(id);
  update.status = status;
  return params(std::move(update));
}

const ToolSegment* live_tool(const App& app, std::string_view id) {
  for (const auto& s : app.transcript.segments) {
    if (const auto* t = std::get_if<ToolSegment>(&s); t && t->id == id) return t;
  }
  return nullptr;
}

std::string live_text(const App& app) {
  std::string out;
  for (const auto& s : app.transcript.segments) {
    if (const auto* t = std::get_if<TextSegment>(&s)) out += t->text;
  }
  return out;
}

TEST(ApplyUpdate, TextChunksStreamIntoOneLiveSegmentAndEmptyChunksChangeNothing) {
  App app;
  update::apply_session_update(app, text("Hel"));
  update::apply_session_update(app, text(""));
  update::apply_session_update(app, text("lo"));
  EXPECT_EQ(live_text(app), "Hello");
  EXPECT_TRUE(app.transcript.entries.empty());
}

// The engine announces the end of a thought as each later block of an answer begins; a text
// block that follows another stands apart from it, never run into its last word.
TEST(ApplyUpdate, TextAfterABlockBoundaryStartsASegmentOfItsOwn) {
  App app;
  update::apply_session_update(app, text("First block."));
  update::apply_session_update(app, params(protocol::ThinkingEnd{}));
  update::apply_session_update(app, text("Second "));
  update::apply_session_update(app, text("block."));
  // Sealed or still live, each block is a text of its own.
  std::vector<std::string> texts;
  for (const auto& e : app.transcript.entries)
    if (const auto* a = e.get_if<protocol::AssistantMessage>())
      for (const auto& b : a->message.content)
        if (const auto* t = b.get_if<protocol::AssistantTextBlock>()) texts.push_back(t->text);
  for (const auto& s : app.transcript.segments)
    if (const auto* t = std::get_if<TextSegment>(&s)) texts.push_back(t->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"First block.", "Second block."}));
}

TEST(ApplyUpdate, ToolDisplayNamesFollowTitleKindAndInput) {
  const json::Value agent_input = {{"subagent_type", "explore"}};
  struct Case {
    std::string title;
    protocol::ToolKind kind;
    std::optional<json::Value> input;
    std::string name;
  } cases[] = {
      {"ls -la", protocol::ToolKind::Execute, json::Value{{"command", "ls -la"}}, "Bash"},
      {"", protocol::ToolKind::Other, std::nullopt, "Tool"},
      {"", protocol::ToolKind::Read, std::nullopt, "Read"},
      {"/review now", protocol::ToolKind::Read, std::nullopt, "Skill"},
      {"Agent", protocol::ToolKind::Other, std::nullopt, "Agent"},
      {"Explore the code", protocol::ToolKind::Other, agent_input, "Agent"},
      {"RunWorkflow: release", protocol::ToolKind::Read, std::nullopt, "Workflow"},
      {"Workflows are fun", protocol::ToolKind::Other, std::nullopt, "Workflows are fun"},
      {"EnterPlanMode: later", protocol::ToolKind::Other, std::nullopt, "EnterPlanMode: later"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::tool_display_name(c.title, c.kind, c.input), c.name) << c.title;
  }
}

// The first header row of a live call as the transcript draws it.
std::string live_header(const App& app, std::string_view id) {
  const ToolSegment* tool = live_tool(app, id);
  if (!tool) return "<no live call>";
  term::Buffer buf(term::Rect{0, 0, 60, 6});
  transcript::render_tool_call(*tool, buf.area(), buf, theme::theme_styles(ThemeName::Dark), 0, {});
  std::string row = buf.row_text(0);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::size_t live_tool_count(const App& app) {
  std::size_t n = 0;
  for (const auto& s : app.transcript.segments) n += std::holds_alternative<ToolSegment>(s) ? 1 : 0;
  return n;
}

// A call the model is still writing is announced with its name alone; when it is dispatched it is
// announced again, whole, and the same row then names what the call will touch before it runs.
TEST(ApplyUpdate, AStreamedCallShowsWhatItTouchesOnceItIsAnnouncedWhole) {
  struct Case {
    std::string name;
    protocol::ToolKind kind;
    json::Value input;
    std::string title;
    std::string before;
    std::string after;
  } cases[] = {
      {"Edit",
       protocol::ToolKind::Edit,
       {{"file_path", "src/a.txt"}, {"old_string", "x"}, {"new_string", "y"}},
       "Edit src/a.txt",
       "\u25cf Editing",
       "\u25cf Editing(src/a.txt)"},
      {"Write",
       protocol::ToolKind::Edit,
       {{"file_path", "notes.md"}, {"content", "hi"}},
       "Write notes.md",
       "\u25cf Editing",
       "\u25cf Editing(notes.md)"},
      {"Bash",
       protocol::ToolKind::Execute,
       {{"command", "ls -la"}},
       "Bash ls -la",
       "\u25cf Bash (Bash)",  // before its input, a call's argument text is its title as it came
       "\u25cf Bash (ls -la)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    update::apply_session_update(app, tool_call("t", c.name, c.kind));
    update::apply_session_update(app, tool_done("t", protocol::ToolCallStatus::InProgress));
    EXPECT_EQ(live_header(app, "t"), c.before);
    update::apply_session_update(app, tool_call("t", c.title, c.kind, c.input));
    EXPECT_EQ(live_header(app, "t"), c.after);
    EXPECT_EQ(live_tool_count(app), 1u);
    // A later update without input keeps the one it has.
    update::apply_session_update(app, tool_done("t", protocol::ToolCallStatus::InProgress));
    EXPECT_EQ(live_header(app, "t"), c.after);
  }
}

// The times of the hooks run before a call leave the call as it is: its progress and output stay,
// and a report of them alone adds nothing to the screen.
TEST(ApplyUpdate, PreToolUseHookTimesLeaveTheCallAsItIs) {
  using protocol::tool_hook_times::HookTime;
  App app;
  const json::Value input{{"file_path", "a.txt"}};
  update::apply_session_update(app, tool_call("t", "Read a.txt", protocol::ToolKind::Read, input));
  update::apply_session_update(app, tool_done("t", protocol::ToolCallStatus::InProgress));
  auto hooks = [&](std::vector<HookTime> times, std::optional<json::Value> output = std::nullopt) {
    protocol::ToolCallUpdate update;
    update.tool_call_id = "t";
    update.meta = protocol::tool_hook_times::to_meta(times);
    update.raw_output = std::move(output);
    update::apply_session_update(app, params(std::move(update)));
  };
  const std::size_t segments = app.transcript.segments.size();
  hooks({{"check.sh", 40}});
  ASSERT_NE(live_tool(app, "t"), nullptr);
  EXPECT_FALSE(live_tool(app, "t")->raw_output);
  EXPECT_EQ(app.transcript.segments.size(), segments);
  hooks({{"audit.sh", 2}, {"log.sh", 1}}, json::Value{{"type", "text"}});
  EXPECT_EQ(live_tool(app, "t")->raw_output, (json::Value{{"type", "text"}}));
  EXPECT_EQ(live_tool(app, "t")->status, ToolSegmentStatus::InProgress);
  EXPECT_EQ(app.transcript.segments.size(), segments);
}

// Bookkeeping calls and EnterPlanMode are never drawn; the plan of ExitPlanMode is, since that is
// what the user approves.
TEST(ApplyUpdate, SilentCallsAreNeverDrawnThePlanIsAndPlanExitSwitchesTheModeOnCompletion) {
  App app;
  app.permission_mode = permissions::PermissionMode::Plan;
  update::apply_session_update(app, tool_call("t1", "TodoWrite", protocol::ToolKind::Other));
  update::apply_session_update(app, tool_call("t2", "TaskCreate: more words", protocol::ToolKind::Other));
  update::apply_session_update(app, tool_call("e1", "EnterPlanMode", protocol::ToolKind::Other));
  update::apply_session_update(app, tool_done("e1", protocol::ToolCallStatus::Completed));
  EXPECT_TRUE(app.transcript.segments.empty());
  update::apply_session_update(app, tool_call("p1", "ExitPlanMode", protocol::ToolKind::Other));
  EXPECT_EQ(app.transcript.segments.size(), 1u);
  update::apply_session_update(app, tool_done("t1", protocol::ToolCallStatus::Completed));
  EXPECT_EQ(app.transcript.segments.size(), 1u);

  update::apply_session_update(app, tool_done("p1", protocol::ToolCallStatus::Failed));
  EXPECT_EQ(app.permission_mode, permissions::PermissionMode::Plan);
  update::apply_session_update(app, tool_done("p1", protocol::ToolCallStatus::Completed));
  EXPECT_EQ(app.permission_mode, permissions::PermissionMode::Default);
  EXPECT_TRUE(app.pending_mode_switches.empty());
}

// A call kept out of sight leaves the text around it as it was: nothing of it shows, not even a
// break in the text.
TEST(ApplyUpdate, ASilentCallLeavesTheRunningTextWhole) {
  App app;
  update::apply_session_update(app, text("Noting the steps "));
  update::apply_session_update(app, tool_call("t1", "TodoWrite", protocol::ToolKind::Other));
  update::apply_session_update(app, tool_call("e1", "EnterPlanMode", protocol::ToolKind::Other));
  update::apply_session_update(app, text("and going on."));
  EXPECT_EQ(live_text(app), "Noting the steps and going on.");
  EXPECT_EQ(app.transcript.segments.size(), 1u);
}

// A silent call has no row to show its failure under: the failure gets a result row of its own,
// named after the tool and holding the text the model read, below what the turn showed before it.
// A success shows nothing; a second report of the same failure adds no second row.
TEST(ApplyUpdate, AFailedSilentCallShowsItsErrorOnAResultRowOfItsOwn) {
  auto failed = [](std::string id, std::string error) {
    protocol::ToolCallUpdate update;
    update.tool_call_id = std::move(id);
    update.status = protocol::ToolCallStatus::Failed;
    update.content = std::vector<protocol::ToolCallContent>{
        protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(error))}};
    return params(std::move(update));
  };
  auto result_of = [](const protocol::Message& entry) -> const protocol::UserToolResultBlock* {
    const auto* user = entry.get_if<protocol::UserMessage>();
    if (!user || user->message.content.size() != 1) return nullptr;
    return user->message.content.front().get_if<protocol::UserToolResultBlock>();
  };
  App app;
  update::apply_session_update(app, text("Tracking."));
  update::apply_session_update(app, tool_call("t1", "TaskCreate", protocol::ToolKind::Other));
  update::apply_session_update(app, tool_call("t2", "TodoWrite", protocol::ToolKind::Other));
  update::apply_session_update(app, tool_done("t2", protocol::ToolCallStatus::Completed));
  EXPECT_TRUE(app.transcript.entries.empty()) << "a success shows nothing";
  update::apply_session_update(app, failed("t1", "invalid input for tool `TaskCreate`: boom"));
  update::apply_session_update(app, failed("t1", "invalid input for tool `TaskCreate`: boom"));
  ASSERT_EQ(app.transcript.entries.size(), 2u);
  EXPECT_NE(app.transcript.entries[0].get_if<protocol::AssistantMessage>(), nullptr) << "the text stands above";
  const auto* result = result_of(app.transcript.entries[1]);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->tool_use_id, "t1");
  EXPECT_EQ(result->tool_name, "TaskCreate");
  EXPECT_EQ(result->is_error, true);
  EXPECT_EQ(message_plain_text(result->content), "invalid input for tool `TaskCreate`: boom");
  EXPECT_TRUE(app.transcript.segments.empty());

  // Beside a call of the same answer that still runs, the row waits below it until it ends, as a
  // continued session shows the answer's calls above their results.
  App beside;
  update::apply_session_update(beside, text("Checking."));
  update::apply_session_update(beside, tool_call("b1", "ls", protocol::ToolKind::Execute, json::Value{{"command", "ls"}}));
  update::apply_session_update(beside, tool_call("t3", "TaskList", protocol::ToolKind::Other));
  update::apply_session_update(beside, tool_done("b1", protocol::ToolCallStatus::InProgress));
  update::apply_session_update(beside, failed("t3", "permission denied for tool `TaskList`"));
  for (const auto& entry : beside.transcript.entries) EXPECT_EQ(result_of(entry), nullptr);
  ASSERT_NE(live_tool(beside, "b1"), nullptr) << "the running call stays live for its later updates";
  update::apply_session_update(beside, tool_done("b1", protocol::ToolCallStatus::Completed));
  ASSERT_GE(beside.transcript.entries.size(), 2u);
  const auto& entries = beside.transcript.entries;
  const auto* sealed = entries[entries.size() - 2].get_if<protocol::AssistantMessage>();
  ASSERT_NE(sealed, nullptr);
  const auto* call = sealed->message.content.back().get_if<protocol::AssistantToolUseBlock>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->id, "b1");
  ASSERT_NE(result_of(entries.back()), nullptr);
  EXPECT_EQ(result_of(entries.back())->tool_use_id, "t3");
  EXPECT_TRUE(beside.transcript.segments.empty());
  EXPECT_TRUE(beside.transcript.held.empty());
}

// The failures of the silent calls of one answer wait for the answer's other calls, silent ones
// too, and then show together on one row of results, in the order they ended; a later answer's
// failure starts a row of its own. Each case lists the result rows the transcript ends with, by
// the ids of their results.
TEST(ApplyUpdate, TheFailuresOfOneAnswerShareOneRowOfResults) {
  auto failed = [](std::string id) {
    protocol::ToolCallUpdate update;
    update.tool_call_id = id;
    update.status = protocol::ToolCallStatus::Failed;
    update.content = std::vector<protocol::ToolCallContent>{
        protocol::RegularContent{protocol::acp::ContentBlock::text("no " + id)}};
    return params(std::move(update));
  };
  using Done = protocol::ToolCallStatus;
  const auto silent = protocol::ToolKind::Other;
  struct Case {
    const char* name;
    std::vector<protocol::SessionUpdateParams> updates;
    std::vector<std::vector<std::string>> rows;
  };
  const std::vector<Case> cases = {
      {"two silent calls fail",
       {text("Tracking."), tool_call("t1", "TaskCreate", silent), tool_call("t2", "TodoWrite", silent), failed("t1"),
        failed("t2")},
       {{"t1", "t2"}}},
      {"the second ends first",
       {tool_call("t1", "TaskCreate", silent), tool_call("t2", "TodoWrite", silent), failed("t2"), failed("t1")},
       {{"t2", "t1"}}},
      {"beside a running call",
       {tool_call("b1", "ls", protocol::ToolKind::Execute, json::Value{{"command", "ls"}}),
        tool_call("t1", "TaskCreate", silent), tool_call("t2", "TaskList", silent),
        tool_done("b1", Done::InProgress), failed("t1"), failed("t2"), tool_done("b1", Done::Completed)},
       {{"t1", "t2"}}},
      {"a silent success ends the wait",
       {tool_call("t1", "TaskCreate", silent), tool_call("t2", "TodoWrite", silent), failed("t1"),
        tool_done("t2", Done::Completed)},
       {{"t1"}}},
      {"a later answer's failure",
       {tool_call("t1", "TaskCreate", silent), failed("t1"), tool_call("t2", "TaskList", silent), failed("t2")},
       {{"t1"}, {"t2"}}},
  };
  for (const Case& c : cases) {
    App app;
    app.busy = true;
    for (const auto& u : c.updates) update::apply_session_update(app, u);
    std::vector<std::vector<std::string>> rows;
    for (const auto& entry : app.transcript.entries) {
      const auto* user = entry.get_if<protocol::UserMessage>();
      if (!user) continue;
      auto& ids = rows.emplace_back();
      for (const auto& b : user->message.content)
        if (const auto* r = b.get_if<protocol::UserToolResultBlock>()) ids.push_back(r->tool_use_id);
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_TRUE(app.transcript.held.empty()) << c.name;
    EXPECT_TRUE(app.transcript.segments.empty()) << c.name;
  }

  // While one of them runs, nothing shows yet.
  App waiting;
  waiting.busy = true;
  for (const auto& u : {tool_call("t1", "TaskCreate", silent), tool_call("t2", "TodoWrite", silent), failed("t1")})
    update::apply_session_update(waiting, u);
  EXPECT_TRUE(waiting.transcript.entries.empty());
  EXPECT_EQ(waiting.transcript.held.size(), 1u);
}

// The engine reports the session's options after a tool moved its permission mode; the interface
// takes the mode from them, whatever was picked here last, and keeps it when they do not say.
TEST(ApplyUpdate, ConfigOptionsCarryTheSessionsPermissionModeIntoTheInterface) {
  using M = permissions::PermissionMode;
  auto options = [](std::optional<std::string> mode) {
    std::vector<protocol::ConfigOption> list(1);
    list[0].id = "model";
    list[0].current_value = "default";
    if (mode) {
      list.emplace_back();
      list.back().id = "permissions";
      list.back().current_value = *mode;
    }
    return params(protocol::ConfigOptionUpdate{std::move(list)});
  };
  struct Case {
    const char* name;
    M before;
    std::optional<std::string> reported;
    M after;
  };
  const std::vector<Case> cases = {
      {"a plan-review answer gives way to the session's default", M::AcceptEdits, "default", M::Default},
      {"plan entered by the model", M::Default, "plan", M::Plan},
      {"no permissions option", M::Plan, std::nullopt, M::Plan},
      {"a value that names no mode", M::AcceptEdits, "Plan", M::AcceptEdits},
  };
  for (const auto& c : cases) {
    App app;
    app.permission_mode = c.before;
    update::apply_session_update(app, options(c.reported));
    EXPECT_EQ(app.permission_mode, c.after) << c.name;
    EXPECT_EQ(app.config_options.size(), c.reported ? 2u : 1u) << c.name;
  }
}

TEST(ApplyUpdate, AsyncAgentLaunchDropsCountsAndRecordsOnlyNonBlankIds) {
  App app;
  const json::Value launched = {{"status", "async_launched"}, {"task_id", "task-7"}, {"toolCallCount", 3}};
  update::apply_session_update(
      app, tool_call("a1", "Agent", protocol::ToolKind::Other, json::Value{{"prompt", "p"}}, launched));
  const ToolSegment* tool = live_tool(app, "a1");
  ASSERT_NE(tool, nullptr);
  ASSERT_TRUE(tool->raw_output.has_value());
  EXPECT_FALSE(tool->raw_output->contains("toolCallCount"));
  ASSERT_TRUE(app.async_launched_calls.contains("a1"));
  EXPECT_EQ(app.async_launched_calls["a1"].task_id, "task-7");
  EXPECT_FALSE(app.async_launched_calls["a1"].agent_id.has_value());

  const json::Value blank = {{"status", "async_launched"}, {"task_id", "  "}};
  update::apply_session_update(app, tool_call("a2", "Agent", protocol::ToolKind::Other, std::nullopt, blank));
  EXPECT_FALSE(app.async_launched_calls.contains("a2"));
}

// While an ultraplan run executes its plan under the fidelity contract, searches and exploring
// sub-agents are counted for its panel; nothing is counted in another phase or without the
// contract.
TEST(ApplyUpdate, ReExplorationIsCountedOnlyWhileAPlanIsExecutedUnderItsContract) {
  const auto agent = [](const char* type) { return json::Value{{"subagent_type", type}, {"prompt", "p"}}; };
  struct Case {
    const char* name;
    std::string title;
    protocol::ToolKind kind;
    std::optional<json::Value> input;
    ultraplan::Phase phase;
    bool contract;
    std::uint32_t counted;
  } cases[] = {
      {"a grep", "Grep \"todo\" in src", protocol::ToolKind::Search, json::Value{{"pattern", "todo"}},
       ultraplan::Phase::Executing, true, 1},
      {"a glob", "Glob *.cpp", protocol::ToolKind::Search, json::Value{{"pattern", "*.cpp"}},
       ultraplan::Phase::Executing, true, 1},
      {"an explore agent in capitals", "Agent", protocol::ToolKind::Other, agent("EXPLORE"),
       ultraplan::Phase::Executing, true, 1},
      {"another kind of agent", "Agent", protocol::ToolKind::Other, agent("explorer"), ultraplan::Phase::Executing,
       true, 0},
      {"a read", "Read a.txt", protocol::ToolKind::Read, json::Value{{"file_path", "a.txt"}},
       ultraplan::Phase::Executing, true, 0},
      {"a grep while researching", "Grep x", protocol::ToolKind::Search, json::Value{{"pattern", "x"}},
       ultraplan::Phase::Researching, true, 0},
      {"a grep without the contract", "Grep x", protocol::ToolKind::Search, json::Value{{"pattern", "x"}},
       ultraplan::Phase::Executing, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    app.ultraplan.emplace();
    app.ultraplan->phase = c.phase;
    app.ultraplan->policy.emplace();
    app.ultraplan->policy->plan_fidelity = c.contract;
    update::apply_session_update(app, tool_call("t1", c.title, c.kind, c.input));
    EXPECT_EQ(app.ultraplan->exploration_calls, c.counted);
  }
}

TEST(ApplyUpdate, WithdrawnPromptDropsLateVisibleUpdatesButKeepsStateUpdates) {
  App app;
  update::apply_session_update(app, text("still streaming"));
  app.prompt_withdrawn = true;
  update::apply_session_update(app, text("late"));
  EXPECT_TRUE(app.transcript.segments.empty());
  update::apply_session_update(app, tool_call("x", "ls", protocol::ToolKind::Execute));
  EXPECT_TRUE(app.transcript.segments.empty());
  update::apply_session_update(app, params(protocol::TokenUsage{12, 34}));
  EXPECT_EQ(app.current_output_tokens, 34u);
  EXPECT_EQ(app.last_turn_usage.input_tokens, 12u);
}

TEST(ApplyUpdate, CompactionRestoresTheEarlierVerbAndNotesTheResult) {
  App app;
  app.spinner_verb = "Pondering";
  update::apply_session_update(app, params(protocol::CompactingStarted{40}));
  update::apply_session_update(app, params(protocol::CompactingStarted{40}));
  EXPECT_EQ(app.spinner_verb, "Compacting");
  update::apply_session_update(app, params(protocol::CompactingDone{12, false, std::nullopt}));
  EXPECT_EQ(app.spinner_verb, "Pondering");
  ASSERT_EQ(app.transcript.entries.size(), 1u);
  const auto* row = app.transcript.entries[0].get_if<protocol::SystemMessage>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->content, "Context was automatically compacted via truncation. History reduced to 12 messages.");
  EXPECT_EQ(row->subtype, "local_command");
  EXPECT_TRUE(row->uuid.starts_with("s-compact-")) << row->uuid;

  update::apply_session_update(app, params(protocol::CompactingDone{3, true, std::nullopt}));
  EXPECT_EQ(app.spinner_verb, "Thinking");
}

// The engine says who asked for the compaction and whether it changed anything: one that left a
// short conversation as it was says so when the user asked for it, and an automatic one that
// changed nothing leaves no line.
TEST(ApplyUpdate, ACompactionIsToldAsWhoAskedForItAndWhatItDid) {
  struct Case {
    const char* name;
    const char* meta;
    bool used_model;
    const char* line;  // none: no line
  };
  const Case cases[] = {
      {"manual summary", R"({"changed":true,"trigger":"manual"})", true,
       "Context was automatically compacted via model-based summarisation. History reduced to 5 messages."},
      {"manual, too short", R"({"changed":false,"trigger":"manual"})", false,
       "Manual compact: nothing was compacted; the conversation is too short to summarise (5 messages)."},
      {"automatic summary", R"({"changed":true,"trigger":"auto"})", true,
       "Context was automatically compacted via model-based summarisation. History reduced to 5 messages."},
      {"automatic cut", R"({"changed":true,"trigger":"auto"})", false,
       "Context was automatically compacted via truncation. History reduced to 5 messages."},
      {"automatic, nothing changed", R"({"changed":false,"trigger":"auto"})", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    update::apply_session_update(app, params(protocol::CompactingStarted{5}));
    update::apply_session_update(
        app, params(protocol::CompactingDone{5, c.used_model, nlohmann::json::parse(c.meta)}));
    if (c.line == nullptr) {
      EXPECT_TRUE(app.transcript.entries.empty());
      continue;
    }
    ASSERT_EQ(app.transcript.entries.size(), 1u);
    const auto* row = app.transcript.entries[0].get_if<protocol::SystemMessage>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->content, c.line);
  }
}

TEST(ApplyUpdate, TokenUsageKeepsTheLastNonZeroTurnCounts) {
  App app;
  update::apply_session_update(app, params(protocol::TokenUsage{100, 20}));
  update::apply_session_update(app, params(protocol::TokenUsage{0, 0}));
  EXPECT_EQ(app.current_output_tokens, 0u);
  EXPECT_EQ(app.last_turn_usage.input_tokens, 100u);
  EXPECT_EQ(app.last_turn_usage.output_tokens, 20u);
  // Running figures of one request: the session totals are not made of them.
  EXPECT_EQ(app.usage_totals, session::UsageTotals{});
}

// The totals take what each session's record counted since it was last looked at: read every
// frame, a request is counted once; after /new the old session's counts stay and the new one's
// add to them; coming back to a session adds only what it counted since.
TEST(ApplyUpdate, SessionUsageIsTakenOnceAcrossReadsAndSessions) {
  App app;
  app::take_session_usage(app, "s1", {1200, 34, 500, 0, 0, 0});
  app::take_session_usage(app, "s1", {1200, 34, 500, 0, 0, 0});
  EXPECT_EQ(app.usage_totals, (session::UsageTotals{1200, 34, 500, 0, 0, 0}));
  app::take_session_usage(app, "s1", {2500, 100, 500, 0, 40, 0});
  EXPECT_EQ(app.usage_totals, (session::UsageTotals{2500, 100, 500, 0, 40, 0}));
  app::take_session_usage(app, "s2", {10, 5, 0, 7, 0, 3});
  EXPECT_EQ(app.usage_totals, (session::UsageTotals{2510, 105, 500, 7, 40, 3}));
  app::take_session_usage(app, "s1", {2600, 100, 500, 0, 40, 0});
  EXPECT_EQ(app.usage_totals, (session::UsageTotals{2610, 105, 500, 7, 40, 3}));
  app::take_session_usage(app, "s3", {UINT32_MAX, 0, 0, 0, 0, 0});
  EXPECT_EQ(app.usage_totals.input_tokens, UINT32_MAX);
}

TEST(ApplyUpdate, ContextResetEmptiesTheConversationAndCarriesAnApprovedPlan) {
  App app;
  update::apply_session_update(app, text("old words"));
  app::push_user_message(app, "u-1", "old prompt");
  app.async_launched_calls["c"] = {};
  update::apply_session_update(app, params(protocol::ContextReset{std::string("1. do it")}));
  EXPECT_TRUE(app.transcript.segments.empty());
  EXPECT_TRUE(app.async_launched_calls.empty());
  EXPECT_EQ(app.transcript_clear_count, 1u);
  ASSERT_EQ(app.transcript.entries.size(), 1u);
  const auto* user = app.transcript.entries[0].get_if<protocol::UserMessage>();
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->uuid.starts_with("u-plan-"));
  EXPECT_EQ(user->plan_content, "1. do it");
  ASSERT_EQ(user->message.content.size(), 1u);
  EXPECT_EQ(user->message.content[0].get_if<protocol::UserTextBlock>()->text,
            "Implement the following plan:\n\n1. do it");

  update::apply_session_update(app, params(protocol::ContextReset{}));
  EXPECT_TRUE(app.transcript.entries.empty());
  EXPECT_FALSE(app.ultraplan.has_value());
}

// What the Agent View built belongs to the conversation the engine dropped, and a running
// ultraplan goes on as the execution of its plan.
TEST(ApplyUpdate, ContextResetEndsTheAgentViewAndMovesAnUltraplanToExecution) {
  App app;
  app.agent_transcripts["agent-1"] = {};
  app.attached_agent = AttachedAgent{"agent-2", {}, 0, {}};
  app.composer_placeholder = "Message helper";
  app.selected_session_row = 2;
  app.ultraplan = ActiveUltraplan{};
  app.ultraplan->phase = ultraplan::Phase::AwaitingPlanApproval;
  app.ultraplan->policy = ultraplan::RuntimePolicy{};
  app.ultraplan->policy->phase = "awaitingplanapproval";
  update::apply_session_update(app, params(protocol::ContextReset{std::string("1. do it")}));
  EXPECT_TRUE(app.agent_transcripts.empty());
  EXPECT_FALSE(app.attached_agent.has_value());
  EXPECT_EQ(app.composer_placeholder, std::string(kMainPlaceholder));
  EXPECT_EQ(app.selected_session_row, 0u);
  EXPECT_EQ(app.ultraplan->phase, ultraplan::Phase::Executing);
  EXPECT_EQ(app.ultraplan->policy->phase, "executing");
}

TEST(ApplyUpdate, QueuedUserMessageIsShownOnceAfterTheOutputSoFar) {
  App app;
  app.queued_prompts = {"first waiting", "and also this"};
  app.queued_prompt_ids = {"u-q0", "u-q1"};
  update::apply_session_update(app, text("answer part"));
  protocol::QueuedUserMessage queued{"u-q1", {protocol::acp::ContentBlock::text("and also this")}, std::nullopt};
  update::apply_session_update(app, params(queued));
  update::apply_session_update(app, params(queued));
  ASSERT_EQ(app.transcript.entries.size(), 2u);
  EXPECT_NE(app.transcript.entries[0].get_if<protocol::AssistantMessage>(), nullptr);
  const auto* user = app.transcript.entries[1].get_if<protocol::UserMessage>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->uuid, "u-q1");
  // The turn took it: it no longer waits in the interface's queue.
  EXPECT_EQ(app.queued_prompts, std::vector<std::string>{"first waiting"});
  EXPECT_EQ(app.queued_prompt_ids, std::vector<std::string>{"u-q0"});
  EXPECT_FALSE(user->is_visible_in_transcript_only.has_value());
}

// The user's answers to the model's question are a row for reading, known by their uuid: never a
// prompt to rewind to, as the row read back from the file is not.
TEST(ApplyUpdate, TheAnswersToAQuestionAreARowForReadingOnly) {
  App app;
  update::apply_session_update(
      app, params(protocol::QueuedUserMessage{"u-ask-user-question-s1-toolu_1-17",
                                              {protocol::acp::ContentBlock::text("Answered questions:\n- Colour?")},
                                              std::nullopt}));
  ASSERT_EQ(app.transcript.entries.size(), 1u);
  const auto* user = app.transcript.entries[0].get_if<protocol::UserMessage>();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->is_visible_in_transcript_only, true);
}

// Editing the queue (Up takes the last prompt back, Esc adds the composer's text) keeps the id of
// every prompt still there; the ids of the prompts that left are to be withdrawn.
TEST(QueuedPrompts, EditsKeepIdsAndReportTheOnesThatLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> ids;
    std::vector<std::string> withdrawn;
  };
  const std::vector<Case> cases = {
      {"the last one taken back", {"a", "b"}, {"u-a", "u-b"}, {"u-c"}},
      {"a new one added", {"a", "b", "c", "d"}, {"u-a", "u-b", "u-c", ""}, {}},
      {"the first one gone", {"b", "c"}, {"u-b", "u-c"}, {"u-a"}},
      {"all gone", {}, {}, {"u-a", "u-b", "u-c"}},
  };
  for (const auto& c : cases) {
    App app;
    app.queued_prompts = {"a", "b", "c"};
    app.queued_prompt_ids = {"u-a", "u-b", "u-c"};
    app::set_queued_prompts(app, c.texts);
    EXPECT_EQ(app.queued_prompts, c.texts) << c.name;
    EXPECT_EQ(app.queued_prompt_ids, c.ids) << c.name;
    EXPECT_EQ(app.withdrawn_queued_ids, c.withdrawn) << c.name;
  }
  App app;
  app.queued_prompts = {"same", "same"};
  app.queued_prompt_ids = {"u-1", ""};
  app::set_queued_prompts(app, {"same"});
  EXPECT_EQ(app.queued_prompt_ids, std::vector<std::string>{"u-1"});
  EXPECT_TRUE(app.withdrawn_queued_ids.empty()) << "a prompt never offered has nothing to withdraw";
}

TEST(ApplyUpdate, DrainAppliesEverythingWaitingInOrder) {
  App app;
  auto channel = session::new_session_update_channel();
  channel.publisher->send(text("a"));
  channel.publisher->send(text("b"));
  channel.publisher->send(text("c"));
  EXPECT_EQ(update::drain_pending_updates(app, channel.receiver), 3u);
  EXPECT_EQ(live_text(app), "abc");
  EXPECT_EQ(update::drain_pending_updates(app, channel.receiver), 0u);

  // The settle step before a new turn consumes a cancelled turn's leftovers without showing them.
  app.prompt_withdrawn = true;
  channel.publisher->send(text("late"));
  update::settle_withdrawn_prompt(app, channel.receiver);
  EXPECT_FALSE(app.prompt_withdrawn);
  EXPECT_TRUE(app.transcript.segments.empty());
  EXPECT_EQ(update::drain_pending_updates(app, channel.receiver), 0u);
}

}  // namespace
}  // namespace tavik::tui
