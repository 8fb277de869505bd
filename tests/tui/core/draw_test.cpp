// The frame the running program draws from App state: the landing screen, the standard screen
// with its composer box and status footer, the permission question, the inline viewport, and
// the composer's cursor as the user sees it.

#include "tui/runner/draw.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <cstdlib>

#include "support/temp_dir.hpp"
#include "support/term/vt_screen.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "term/grid.hpp"
#include "tui/input/context_dialog.hpp"
#include "tui/input/help_overlay.hpp"
#include "tui/screen/sizing.hpp"
#include "tui/input/paste_pipeline.hpp"
#include "tui/input/permission_answer.hpp"
#include "tui/input/replace_goal_dialog.hpp"
#include "tui/input/teams_dialog.hpp"
#include "tui/runner/key_handling.hpp"
#include "tui/runner/run_blocking_entry.hpp"
#include "tui/runner/slash_catalogue.hpp"
#include "tui/screen/composer_box.hpp"
#include "tui/state/fixtures.hpp"
#include "tui/state/transcript_state.hpp"
#include "platform/base/environment.hpp"
#include "tools-tasks/session_todos.hpp"

namespace tavik::tui::runner {
namespace {

using Rows = std::vector<std::string>;

struct Drawn {
  Rows rows;
  std::optional<term::Position> cursor;

  std::string all() const {
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
  }
  bool has(std::string_view needle) const { return all().find(needle) != std::string::npos; }
  // The row holding `needle`, or -1.
  int row_of(std::string_view needle) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
};

Drawn draw(App& app, std::uint16_t w, std::uint16_t h, FrameInputs in = {}, DrawMemory* memory = nullptr) {
  term::Buffer buf(term::Rect{0, 0, w, h});
  term::Frame frame(buf, buf.area(), 0);
  DrawMemory own;
  in.memory = memory ? memory : &own;
  draw_frame(frame, app, in);
  Drawn d;
  d.rows = term::grid(buf);
  d.cursor = frame.cursor_position();
  return d;
}

App app_with_history() {
  App app;
  app.cwd = "/home/me/proj";
  app.model = "verado-test";
  app.provider = "scripted";
  app::push_user_message(app, "u1", "first question");
  app::push_system_message(app, protocol::SystemMessageLevel::Info, "a local line");
  return app;
}

TEST(DrawFrame, AnEmptySessionShowsTheLandingScreenWithTheRotatingHint) {
  App app;
  app.cwd = "/home/me/proj";
  FrameInputs in;
  in.now_ms = 1'000'000;
  DrawMemory memory;
  Drawn d = draw(app, 100, 30, in, &memory);
  EXPECT_TRUE(d.has("What's the plan for today?")) << d.all();
  EXPECT_TRUE(d.has("Type / for commands, @ for files, or ask a question.")) << d.all();
  EXPECT_TRUE(d.has("me/proj")) << d.all();  // the footer's directory
  ASSERT_TRUE(d.cursor);
  EXPECT_EQ(d.cursor->y, d.row_of("Type / for commands"));

  // The same hint moves on after twelve seconds.
  in.now_ms += input::kHintRotationMs;
  d = draw(app, 100, 30, in, &memory);
  EXPECT_TRUE(d.has("Paste code or logs directly")) << d.all();
}

// The hint follows what the user is doing: an open @-mention list, an active goal (a finished
// one no longer), and a running turn over both.
TEST(DrawFrame, TheHintFollowsTheMentionListAndAnActiveGoal) {
  App idle;
  App mention;
  mention.mention_picker.emplace();
  App goal;
  goal.goal = commands::Goal{.objective = "ship it"};
  App done;
  done.goal = commands::Goal{.objective = "ship it", .state = hooks::goal::GoalState::Complete};
  struct Case {
    const char* name;
    const App& app;
    bool busy;
    std::string id;
    bool tasks = false;
  };
  const Case cases[] = {{"idle", idle, false, "idle-default"},
                        {"@-mention list", mention, false, "at-mention-picker"},
                        {"active goal", goal, false, "active-goal"},
                        {"finished goal", done, false, "idle-default"},
                        {"turn over the goal", goal, true, "loading"},
                        {"@-mention list over a turn", mention, true, "at-mention-picker"},
                        {"tasks in the table over the goal", goal, false, "coordinator-tasks", true}};
  for (const Case& c : cases) EXPECT_EQ(hint_for(c.app, c.busy, c.tasks).id, c.id) << c.name;
}

TEST(DrawFrame, StandardScreenHasHeaderTranscriptComposerBoxAndFooter) {
  App app = app_with_history();
  app.permission_mode = permissions::PermissionMode::Plan;
  Drawn d = draw(app, 100, 20);
  EXPECT_EQ(d.row_of("Tavik v"), 0) << d.all();
  EXPECT_TRUE(d.has("scripted  verado-test")) << d.all();
  EXPECT_TRUE(d.has("first question")) << d.all();
  EXPECT_TRUE(d.has("a local line")) << d.all();
  // Plan mode has its own hint and its footer pill.
  EXPECT_TRUE(d.has("Shift+Tab cycles permission modes.")) << d.all();
  const int footer = d.row_of("Plan mode (Shift+Tab to cycle)");
  EXPECT_EQ(footer, 19) << d.all();
  EXPECT_NE(d.rows[19].find("me/proj"), std::string::npos) << d.all();
  // The composer box sits right above the footer.
  EXPECT_EQ(d.rows[18].rfind("└", 0), 0u) << d.all();
  EXPECT_EQ(d.rows[16].rfind("┌", 0), 0u) << d.all();
}

TEST(DrawFrame, ABusyTurnTitlesTheBoxAndTheFooterArmsTheExit) {
  App app = app_with_history();
  app.spinner_verb = "Pondering";
  FrameInputs in;
  in.turn_running = true;
  in.turn_elapsed = std::chrono::milliseconds(3200);
  in.now_ms = 50'000;
  Drawn d = draw(app, 100, 20, in);
  EXPECT_TRUE(d.has("Pondering… 3s")) << d.all();
  EXPECT_TRUE(d.has("You can keep typing while the agent works; Enter will queue it.")) << d.all();

  // Idle again: a first Ctrl+C is answered in the footer for two seconds.
  in = FrameInputs{};
  app.last_ctrl_c_ms = 10'000;
  in.now_ms = 12'000;
  EXPECT_TRUE(draw(app, 100, 20, in).has("press Ctrl+C again to exit"));
  in.now_ms = 12'001;
  EXPECT_FALSE(draw(app, 100, 20, in).has("press Ctrl+C again to exit"));
}

// Inline there is no header: the composer's top border keeps its own title (the turn's spinner,
// or none when idle) and names the session's mode as a badge at its right end, coordinator mode
// before an ultraplan run.
TEST(DrawFrame, InlineTheComposerBadgeNamesCoordinatorModeBeforeAnUltraplanRun) {
  App app = app_with_history();
  app.spinner_verb = "Pondering";
  FrameInputs in;
  in.inline_viewport = true;
  in.screen_rows = 30;
  for (const bool coordinator : {false, true}) {
    for (const bool ultraplan : {false, true}) {
      app.coordinator_mode = coordinator;
      if (ultraplan) app.ultraplan = ActiveUltraplan{};
      else app.ultraplan.reset();
      for (const bool busy : {false, true}) {
        SCOPED_TRACE(std::string(busy ? "busy" : "idle") + (coordinator ? ", coordinator" : "") +
                     (ultraplan ? ", ultraplan" : ""));
        in.turn_running = busy;
        in.turn_elapsed = std::chrono::milliseconds(busy ? 3200 : 0);
        const Drawn d = draw(app, 100, 12, in);
        const int glyph = d.row_of(busy ? "\u2502\u2026" : "\u2502>");
        ASSERT_GE(glyph, 1) << d.all();
        const std::string& border = d.rows[std::size_t(glyph - 1)];
        const std::string head = busy ? "\u250c " + std::string(screen::spinner_frame(3200)) + " Pondering\u2026 3s \u2500"
                                      : "\u250c\u2500\u2500\u2500";
        EXPECT_TRUE(border.starts_with(head)) << d.all();
        const std::string badge = coordinator ? "\u2500 Coordinator Mode \u2510"
                                  : ultraplan ? "\u2500 Ultraplan Mode \u2510"
                                              : "\u2500\u2500\u2500\u2510";
        EXPECT_TRUE(border.ends_with(badge)) << d.all();
        EXPECT_EQ(d.has("Ultraplan Mode"), ultraplan && !coordinator) << d.all();
      }
    }
  }
}

TEST(DrawFrame, EachTurnKeepsTheVerbItStartedWithAndTheTitleShowsARetryUnderWay) {
  App app = app_with_history();
  FrameInputs in;
  in.turn_running = true;
  in.turn_elapsed = std::chrono::milliseconds(1500);
  // The turn's first frame picks the verb from the wall clock's milliseconds, later ones keep it.
  prepare_busy_status(app, true, {}, 7'001);
  const std::string verb = app.spinner_verb;
  EXPECT_EQ(verb, input::spinner_verb(1'000'000));
  prepare_busy_status(app, true, {}, 7'002);
  EXPECT_EQ(app.spinner_verb, verb);

  prepare_busy_status(app, true, api::RetryStatus{true, 2, 10, "500 upstream down"}, 7'003);
  EXPECT_TRUE(draw(app, 100, 20, in).has(verb + "… (Retry 2/10 · 500 upstream down) 1s")) << draw(app, 100, 20, in).all();
  prepare_busy_status(app, true, api::RetryStatus{}, 7'004);
  EXPECT_FALSE(draw(app, 100, 20, in).has("Retry")) << draw(app, 100, 20, in).all();
  EXPECT_FALSE(draw(app, 100, 20, in).has("upstream")) << draw(app, 100, 20, in).all();

  // The next turn picks again.
  prepare_busy_status(app, false, {}, 8'000);
  prepare_busy_status(app, true, {}, 9'005);
  EXPECT_EQ(app.spinner_verb, input::spinner_verb(5'000'000));
  EXPECT_NE(app.spinner_verb, verb);
}

TEST(DrawFrame, TheFooterCountsDownTheSessionsContextToAutoCompaction) {
  struct Case {
    const char* name;
    std::optional<session::ContextUsage> usage;
    const char* want;  // the footer's context pill, or "" for none
  };
  const Case cases[] = {
      {"no request yet", std::nullopt, ""},
      {"nothing used", session::ContextUsage{0, 200'000}, ""},
      {"a fifth left", session::ContextUsage{160'000, 200'000}, ""},
      {"rounds up to a fifth", session::ContextUsage{160'001, 200'000}, ""},
      {"rounded to the nearest", session::ContextUsage{161'100, 200'000}, "19% until auto-compact"},
      {"almost full", session::ContextUsage{199'000, 200'000}, "1% until auto-compact"},
      {"over the window", session::ContextUsage{250'000, 200'000}, "0% until auto-compact"},
  };
  for (const bool inline_viewport : {false, true}) {
    for (const Case& c : cases) {
      App app = app_with_history();
      app.context_usage = c.usage;
      FrameInputs in;
      in.inline_viewport = inline_viewport;
      in.screen_rows = 24;
      in.now_ms = 1'000'000;
      const Drawn d = draw(app, 100, 20, in);
      const int footer = d.row_of("me/proj");
      ASSERT_GE(footer, 0) << c.name << "\n" << d.all();
      const std::string& row = d.rows[static_cast<std::size_t>(footer)];
      if (*c.want == 0) {
        EXPECT_EQ(row.find("auto-compact"), std::string::npos) << c.name << ": " << row;
      } else {
        EXPECT_NE(row.find(c.want), std::string::npos) << c.name << (inline_viewport ? " (inline)" : "") << ": " << row;
      }
    }
  }
}

TEST(DrawFrame, AnHourWithoutActivitySuggestsANewSessionForABigConversation) {
  App app = app_with_history();
  app.context_usage = session::ContextUsage{12'345, 200'000};
  app.last_activity_ms = 5'000;
  FrameInputs in;
  in.now_ms = 5'000 + input::kLongIdleMs - 1;
  EXPECT_FALSE(draw(app, 100, 20, in).has("/new to save")) << "not an hour yet";
  in.now_ms = 5'000 + input::kLongIdleMs;
  const Drawn d = draw(app, 100, 20, in);
  EXPECT_TRUE(d.has("/new to save ~12.3k tokens")) << d.all();
  EXPECT_EQ(d.row_of("/new to save"), d.row_of("me/proj")) << "on the footer row";
  in.turn_running = true;
  EXPECT_FALSE(draw(app, 100, 20, in).has("/new to save")) << "a turn runs";
  in.turn_running = false;
  app.work_keeps_active = true;
  EXPECT_FALSE(draw(app, 100, 20, in).has("/new to save")) << "a shell in the foreground runs";
  app.work_keeps_active = false;
  app.context_usage = session::ContextUsage{7'999, 200'000};
  EXPECT_FALSE(draw(app, 100, 20, in).has("/new to save")) << "too small to be worth it";
}

TEST(DrawFrame, ABareSlashCommandShowsItsArgumentHintAfterTheCursor) {
  struct Case {
    const char* text;
    const char* row;  // what the composer row reads after the prompt glyph; "" for no hint
  };
  const Case cases[] = {
      {"/agent", "> /agent <prompt>"},
      {"/agent ", "> /agent <prompt>"},  // the typed space stands in for the hint's own
      {"/agent do it", ""},
      {"/agents", ""},  // no hint of its own
      {"/unknown", ""},
  };
  for (const bool inline_viewport : {false, true}) {
    for (const Case& c : cases) {
      App app = app_with_history();
      app.slash_commands = interface_catalogue();
      app.composer.text = c.text;
      app.composer.cursor = app.composer.text.size();
      FrameInputs in;
      in.inline_viewport = inline_viewport;
      in.screen_rows = 24;
      const Drawn d = draw(app, 80, 20, in);
      ASSERT_TRUE(d.cursor) << d.all();
      const std::string& row = d.rows[d.cursor->y];
      if (*c.row == 0) {
        EXPECT_EQ(row.find('<'), std::string::npos) << c.text << ": " << row;
      } else {
        EXPECT_NE(row.find(c.row), std::string::npos) << c.text << (inline_viewport ? " (inline)" : "") << ": " << row;
      }
    }
  }
}

TEST(DrawFrame, TheHelpLeavesTheFooterInViewAndMarksEveryLineItCuts) {
  App app = app_with_history();
  app.slash_commands = interface_catalogue();
  for (std::size_t tab = 0; tab < input::command_browser_categories().size(); ++tab) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    app.help_tab = tab;
    std::vector<std::string> help = input::help_lines(app.slash_commands, {}, tab);
    for (std::string& l : help) l = std::string(text::trim_end(l));
    const auto whole = [&](std::string_view row) { return std::find(help.begin(), help.end(), row) != help.end(); };
    const auto begins_one = [&](std::string_view prefix) {
      return std::any_of(help.begin(), help.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 24}, {60, 15}}) {
      app.help_overlay = false;
      const std::string footer = draw(app, w, h).rows.back();
      ASSERT_NE(footer.find("me/proj"), std::string::npos) << footer;
      app.help_overlay = true;
      bool saw_cut = false;
      // The box's inside, read cell by cell: the composer's border may stand beside it on a row.
      const term::Rect box = screen::landing::help_overlay_area({0, 0, w, h}, 1);
      ASSERT_EQ(box.bottom(), h - 1);
      // Every page, so each line of the help is drawn once at least.
      for (std::uint16_t scroll = 0; scroll < help.size(); ++scroll) {
        app.help_scroll = scroll;
        term::Buffer buf(term::Rect{0, 0, w, h});
        term::Frame frame(buf, buf.area(), 0);
        DrawMemory memory;
        FrameInputs in;
        in.memory = &memory;
        draw_frame(frame, app, in);
        const Rows rows = term::grid(buf);
        EXPECT_EQ(rows.back(), footer) << w << "x" << h << "\n" << text::join(rows, "\n");
        EXPECT_EQ(buf.at(box.x, box.bottom() - 1).symbol, "╰") << w << "x" << h << "\n" << text::join(rows, "\n");
        for (std::uint16_t y = box.y + 1; y + 1 < box.bottom(); ++y) {
          std::string row;
          for (std::uint16_t x = box.x + 1; x + 1 < box.right(); ++x)
            if (!buf.at(x, y).skip) row += buf.at(x, y).symbol;
          const std::string_view inner = text::trim_end(row);
          if (y == box.y + 1) {  // the tab row
            EXPECT_EQ(inner, " general   commands   custom");
            continue;
          }
          if (inner.empty() || whole(inner)) continue;
          ASSERT_TRUE(inner.ends_with("…")) << w << "x" << h << ": cut without a mark: " << inner;
          EXPECT_TRUE(begins_one(inner.substr(0, inner.size() - 3))) << inner;
          saw_cut = true;
        }
      }
      if (tab != 2) EXPECT_TRUE(saw_cut) << w << "x" << h << ": no description is wider than the box";
    }
  }
}

// The notice on the composer's top border waits while any dialog or overlay is open: drawn over
// one it would stand in the middle of it.
TEST(DrawFrame, TheComposersNoticeWaitsWhileADialogIsOpen) {
  struct Case {
    const char* name;
    std::function<void(App&)> open;
  };
  const Case cases[] = {
      {"the help", [](App& a) { a.help_overlay = true; }},
      {"the context dialog", [](App& a) { a.context_dialog = input::ContextDialog{}; }},
      {"the teams dialog", [](App& a) { a.teams_dialog = input::TeamsDialogState{}; }},
      {"the rewind dialog", [](App& a) { a.rewind_dialog = input::RewindDialogState{}; }},
  };
  for (const bool inline_view : {false, true}) {
    FrameInputs in;
    in.inline_viewport = inline_view;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inline_view ? ", inline" : ", full screen"));
      App app = app_with_history();
      app.notices.push_back({"update", "notice-on-the-border", 1, 0});
      EXPECT_TRUE(draw(app, 100, 30, in).has(" notice-on-the-border ")) << draw(app, 100, 30, in).all();
      c.open(app);
      EXPECT_FALSE(draw(app, 100, 30, in).has("notice-on-the-border")) << draw(app, 100, 30, in).all();
    }
  }
}

// The teams view stands in the composer's rows of the standard screen, above the footer, and
// like the replace-goal dialog it keeps an empty session off the landing screen.
TEST(DrawFrame, TheTeamsViewTakesTheComposersPlaceAndNoDialogLeavesTheLandingScreenUnder) {
  App app;
  app.cwd = "/home/me/proj";
  input::TeamsDialogState teams;
  teams.team_name = "crew";
  input::TeamsDialogMember bob;
  bob.name = "bob";
  bob.status = input::TeammateStatus::Idle;
  bob.prompt = "Wait for work.";
  teams.members = {bob};
  app.teams_dialog = teams;
  Drawn d = draw(app, 100, 30);
  EXPECT_FALSE(d.has("What's the plan for today?")) << d.all();
  EXPECT_EQ(d.row_of("Tavik v"), 0) << d.all();
  const int title = d.row_of("Team crew");
  const int hints = d.row_of("p prune idle \u00b7 Esc close");
  ASSERT_GE(title, 0) << d.all();
  EXPECT_EQ(d.row_of(" 1 teammate"), title + 1) << d.all();
  EXPECT_EQ(d.row_of("\u25b8 [idle] @bob"), title + 2) << d.all();
  EXPECT_EQ(hints, title + 4) << d.all();
  EXPECT_EQ(d.row_of("me/proj"), hints + 2) << d.all();  // the footer, under the view's border
  EXPECT_FALSE(d.has("Type / for commands")) << d.all();  // no composer behind it

  app.teams_dialog->detail = "bob";
  d = draw(app, 100, 30);
  EXPECT_TRUE(d.has(" Teammate: @bob \u00b7 idle")) << d.all();
  EXPECT_TRUE(d.has("  Wait for work.")) << d.all();
  EXPECT_TRUE(d.has(" \u2190 back \u00b7 Enter view output \u00b7 k kill \u00b7 s shutdown \u00b7 Esc close")) << d.all();

  app.teams_dialog.reset();
  app.replace_goal_dialog = input::ReplaceGoalDialog{"a new goal", std::nullopt, false};
  d = draw(app, 100, 30);
  EXPECT_FALSE(d.has("What's the plan for today?")) << d.all();
  EXPECT_EQ(d.row_of("Tavik v"), 0) << d.all();
}

// An open dialog sizes the inline viewport by its own rules and is drawn in it, in the composer's
// place above the footer: the replace-goal question with both its choices, a search with its
// filter, its list and its key hints.
TEST(DrawFrame, TheInlineViewportIsSizedForTheOpenDialogAndShowsIt) {
  App app;
  app.cwd = "/home/me/proj";
  FrameInputs in;
  in.inline_viewport = true;
  in.screen_rows = 40;
  EXPECT_EQ(desired_inline_height(app, in, 0, 100, 40, 5), 5);
  app.replace_goal_dialog = input::ReplaceGoalDialog{"a new goal", std::nullopt, false};
  EXPECT_EQ(desired_inline_height(app, in, 0, 100, 40, 5), 31);
  EXPECT_EQ(desired_inline_height(app, in, 0, 100, 20, 5), 20) << "all of a smaller screen";

  Drawn d = draw(app, 100, 31, in);
  const int choice = d.row_of("Replace goal");
  const int cancel = d.row_of("Cancel");
  const int footer = d.row_of("me/proj");
  ASSERT_GE(choice, 0) << d.all();
  EXPECT_GT(cancel, choice) << d.all();
  EXPECT_GT(footer, cancel) << d.all();
  EXPECT_FALSE(d.has("for commands")) << "no composer behind the dialog\n" << d.all();

  app.replace_goal_dialog.reset();
  app.prompt_history.entries.push_back({"fix the flaky scan test", {}});
  app.history_search = input::HistorySearchDialog::open(app.prompt_history.entries, "", 0);
  EXPECT_EQ(desired_inline_height(app, in, 0, 100, 40, 5), 31);
  d = draw(app, 100, 31, in);
  const int title = d.row_of("Search prompts");
  ASSERT_GE(title, 0) << d.all();
  EXPECT_GT(d.row_of("fix the flaky scan test"), title) << d.all();
  EXPECT_LT(d.row_of("fix the flaky scan test"), d.row_of("me/proj")) << d.all();
  EXPECT_FALSE(d.has("for commands")) << d.all();
}

TEST(DrawFrame, PromptsTypedDuringATurnWaitAboveTheComposer) {
  for (const bool inline_viewport : {false, true}) {
    SCOPED_TRACE(inline_viewport ? "inline" : "full screen");
    App app = app_with_history();
    app.queued_prompts = {"and then the tests\nwith a second line", "one more thing"};
    FrameInputs in;
    in.turn_running = true;
    in.inline_viewport = inline_viewport;
    in.screen_rows = 30;
    Drawn d = draw(app, 100, inline_viewport ? 12 : 30, in);
    const int header = d.row_of("2 queued messages");
    ASSERT_GE(header, 0) << d.all();
    EXPECT_EQ(d.row_of("⎿ and then the tests"), header + 1) << d.all();
    EXPECT_EQ(d.row_of("⎿ one more thing"), header + 2) << d.all();
    EXPECT_FALSE(d.has("with a second line")) << d.all();
    EXPECT_GT(d.row_of("Press up to edit queued messages"), header + 2) << d.all();
    if (!inline_viewport) EXPECT_TRUE(d.has("queue: 2")) << d.all();
    // Once the user has queued a few prompts the reminder gives way; the prompts still wait.
    app.queued_prompt_total = 3;
    d = draw(app, 100, inline_viewport ? 12 : 30, in);
    EXPECT_FALSE(d.has("Press up to edit queued messages")) << d.all();
    EXPECT_TRUE(d.has("2 queued messages")) << d.all();
  }
}

TEST(DrawFrame, TeammatesMessagesWaitWithThePromptsAndTheirIdleNoticesAreLeftOut) {
  App app = app_with_history();
  app.queued_prompts = {"one more thing"};
  app.queued_teammate_messages = {{"@bob\u276F the answer", "the answer is 42"},
                                  {"@bob\u276F", R"({"type":"idle_notification","from":"bob"})"},
                                  {"@amy\u276F done here", "done here"}};
  FrameInputs in;
  in.turn_running = true;
  in.screen_rows = 30;
  const Drawn d = draw(app, 100, 30, in);
  const int header = d.row_of("3 queued messages");
  ASSERT_GE(header, 0) << d.all();
  EXPECT_EQ(d.row_of("\u23BF one more thing"), header + 1) << d.all();
  EXPECT_EQ(d.row_of("\u23BF @bob\u276F the answer"), header + 2) << d.all();
  EXPECT_EQ(d.row_of("\u23BF @amy\u276F done here"), header + 3) << d.all();
  EXPECT_FALSE(d.has("idle_notification")) << d.all();
  EXPECT_TRUE(d.has("queue: 3")) << d.all();
  EXPECT_TRUE(d.has("Press up to edit queued messages")) << d.all();

  // With no prompt of the user's among them nothing waiting can be taken back with Up, so the
  // reminder is not shown, while the messages and a task's notice still wait in the list.
  app.queued_prompts.clear();
  app.queued_notices = {"the scan finished"};
  const Drawn others = draw(app, 100, 30, in);
  const int others_header = others.row_of("3 queued messages");
  ASSERT_GE(others_header, 0) << others.all();
  EXPECT_EQ(others.row_of("\u23BF @bob\u276F the answer"), others_header + 1) << others.all();
  EXPECT_EQ(others.row_of("\u23BF Background task finished"), others_header + 3) << others.all();
  EXPECT_FALSE(others.has("Press up to edit queued messages")) << others.all();
}

TEST(DrawFrame, ThePermissionQuestionStandsUnderTheTranscriptAndTakesTheCursor) {
  App app = app_with_history();
  PermissionModal modal;
  modal.request.tool_name = "Bash";
  modal.request.message = "rm -rf build";
  modal.view = input::modal_for(modal.request);
  app.permission_modal = std::move(modal);
  Drawn d = draw(app, 100, 30);
  const int question = d.row_of("Allow Bash?");
  ASSERT_GE(question, 0) << d.all();
  EXPECT_GT(question, d.row_of("a local line"));
  EXPECT_TRUE(d.has("rm -rf build")) << d.all();
  EXPECT_TRUE(d.has("Review the permission request before continuing.")) << d.all();
  EXPECT_FALSE(d.cursor);
}

// The onboarding wizard opened in a session is a dialog in the centred rectangle, with the
// session's header, conversation and footer drawn around it; it is the last of the dialogs, so a
// permission question, the Agent View and any other open dialog show in its place.
TEST(DrawFrame, TheWizardIsTheLastDialogOverTheSession) {
  tavik::testing::TempDir dir("tui-wizard-dialog");
  const auto wizard = [&dir] { return onboarding::OnboardingDialog::first_run(false, true, std::nullopt, dir.path()); };
  constexpr std::uint16_t kW = 100, kH = 30;
  const term::Rect box = screen::landing::centered_rect(term::Rect{0, 0, kW, kH});
  for (const bool empty_session : {false, true}) {
    SCOPED_TRACE(empty_session ? "over the landing screen" : "over the conversation");
    App app = empty_session ? App{} : app_with_history();
    app.cwd = "/home/me/proj";
    app.onboarding = wizard();
    term::Buffer buf(term::Rect{0, 0, kW, kH});
    term::Frame frame(buf, buf.area(), 0);
    DrawMemory memory;
    FrameInputs in;
    in.memory = &memory;
    draw_frame(frame, app, in);
    const Rows rows = term::grid(buf);
    const auto at = [&buf](std::uint16_t x, std::uint16_t y) { return buf.cell(x, y)->symbol; };
    EXPECT_EQ(at(box.x, box.y), "\u250c") << text::join(rows, "\n");
    EXPECT_EQ(at(box.right() - 1, box.y), "\u2510");
    EXPECT_EQ(at(box.x, box.bottom() - 1), "\u2514");
    EXPECT_EQ(at(box.right() - 1, box.bottom() - 1), "\u2518");
    EXPECT_NE(rows[box.y].find("Onboarding (1/2) \u2014 theme"), std::string::npos) << text::join(rows, "\n");
    EXPECT_NE(rows[box.y + 1].find("Welcome to Tavik"), std::string::npos) << text::join(rows, "\n");
    // Outside the box the session is drawn as ever: the footer's directory at the bottom, and the
    // header or the landing screen's title at the top.
    EXPECT_NE(rows[kH - 1].find("me/proj"), std::string::npos) << text::join(rows, "\n");
    EXPECT_NE(rows[0].find(empty_session ? "* Tavik" : " * Tavik v"), std::string::npos) << text::join(rows, "\n");
    if (!empty_session) EXPECT_NE(rows[2].find("first question"), std::string::npos) << text::join(rows, "\n");
    // The wizard takes the keys: no cursor is left in the composer under it.
    EXPECT_FALSE(frame.cursor_position());
  }

  struct Case {
    const char* name;
    std::function<void(App&)> open;
    const char* shown;  // what stands in the wizard's place
  };
  const Case cases[] = {
      {"a permission question",
       [](App& a) {
         PermissionModal modal;
         modal.request.tool_name = "Bash";
         modal.request.message = "rm -rf build";
         modal.view = input::modal_for(modal.request);
         a.permission_modal = std::move(modal);
       },
       "Allow Bash?"},
      {"the context dialog", [](App& a) { a.context_dialog = input::open_context_dialog("the usage report"); },
       " Context Usage "},
      {"the help", [](App& a) { a.help_overlay = true; }, "Onboarding (1/2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = app_with_history();
    app.onboarding = wizard();
    c.open(app);
    const Drawn d = draw(app, kW, kH);
    EXPECT_TRUE(d.has(c.shown)) << d.all();
    EXPECT_EQ(d.has("Onboarding (1/2)"), std::string_view(c.shown) == "Onboarding (1/2)") << d.all();
    EXPECT_EQ(app.onboarding_in_front(), std::string_view(c.shown) == "Onboarding (1/2)");
  }
  App viewing = app_with_history();
  viewing.onboarding = wizard();
  viewing.agent_view.emplace();
  EXPECT_FALSE(draw(viewing, kW, kH).has("Onboarding (1/2)")) << draw(viewing, kW, kH).all();
  EXPECT_FALSE(viewing.onboarding_in_front());
}

// The header's badge names an ultraplan run from its first phase until it is done or abandoned,
// the plan's execution included; coordinator mode goes before it.
TEST(DrawFrame, TheHeaderNamesAnUltraplanRunUntilItIsFinished) {
  using ultraplan::Phase;
  const Phase phases[] = {Phase::PlanModeActive, Phase::Orchestrating,        Phase::Researching,
                          Phase::Reviewing,      Phase::Synthesizing,         Phase::AwaitingPlanApproval,
                          Phase::Executing,      Phase::Done,                 Phase::Abandoned};
  for (const Phase phase : phases) {
    for (const bool coordinator : {false, true}) {
      SCOPED_TRACE(std::string(ultraplan::phase_wire_name(phase)) + (coordinator ? ", coordinator" : ""));
      App app = app_with_history();
      app.coordinator_mode = coordinator;
      app.ultraplan = ActiveUltraplan{};
      app.ultraplan->phase = phase;
      const Drawn d = draw(app, 100, 30);
      const bool unfinished = phase != Phase::Done && phase != Phase::Abandoned;
      const std::string badge = coordinator ? " Coordinator Mode " : unfinished ? " Ultraplan Planning " : "";
      const std::string& header = d.rows[0];
      ASSERT_TRUE(header.starts_with(" * Tavik v")) << d.all();
      if (!badge.empty()) EXPECT_TRUE(header.ends_with("  " + badge)) << header;
      EXPECT_EQ(header.find("Coordinator Mode") != std::string::npos, coordinator) << header;
      EXPECT_EQ(header.find("Ultraplan Planning") != std::string::npos, !coordinator && unfinished) << header;
    }
  }
}

// Inline, the keys that pass behind a permission question scroll the tail it stands under: the
// frame keeps the tail's measures where the keys read them and draws it from where they left it.
// Once the question is answered the tail follows its end again.
TEST(DrawFrame, InlineTheTailBehindAPermissionQuestionScrollsWithTheKeys) {
  App app = app_with_history();
  for (int i = 0; i < 40; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "line " + std::to_string(i));
  PermissionModal modal;
  modal.request.tool_name = "Bash";
  modal.request.message = "rm -rf build";
  modal.view = input::modal_for(modal.request);
  app.permission_modal = std::move(modal);
  FrameInputs in;
  in.inline_viewport = true;
  in.screen_rows = 20;
  in.committed = 0;
  const term::Rect screen{0, 0, 80, 20};
  DrawMemory memory;
  Drawn d = draw(app, 80, 20, in, &memory);
  ASSERT_TRUE(app.transcript_rect) << d.all();
  const std::uint16_t shown = app.transcript_rect->height;
  ASSERT_GT(app.transcript_scroll_total, shown);
  EXPECT_EQ(app.transcript_scroll_offset, app.transcript_scroll_total - shown);
  EXPECT_TRUE(d.has("line 39")) << d.all();
  EXPECT_FALSE(d.has("first question")) << d.all();

  scroll_transcript(app, memory, screen::ScrollAction::ScrollToTop, screen);
  EXPECT_FALSE(app.transcript_follow);
  d = draw(app, 80, 20, in, &memory);
  EXPECT_TRUE(d.has("first question")) << d.all();
  EXPECT_FALSE(d.has("line 39")) << d.all();
  EXPECT_FALSE(d.has("Allow Bash?")) << "the question stands under the tail's end\n" << d.all();
  const std::vector<std::string> top = d.rows;
  scroll_transcript(app, memory, screen::ScrollAction::ScrollDown, screen);
  EXPECT_EQ(app.transcript_scroll_offset, 1u);
  d = draw(app, 80, 20, in, &memory);
  EXPECT_EQ(d.rows[0], top[1]) << d.all();

  scroll_transcript(app, memory, screen::ScrollAction::ScrollToBottom, screen);
  EXPECT_TRUE(app.transcript_follow);
  d = draw(app, 80, 20, in, &memory);
  EXPECT_TRUE(d.has("line 39")) << d.all();
  EXPECT_TRUE(d.has("Allow Bash?")) << d.all();

  scroll_transcript(app, memory, screen::ScrollAction::ScrollToTop, screen);
  app.permission_modal.reset();
  d = draw(app, 80, 20, in, &memory);
  EXPECT_TRUE(app.transcript_follow);
  EXPECT_FALSE(app.transcript_rect);
  EXPECT_TRUE(d.has("line 39")) << d.all();
}

// Inline, once every finished entry is in the scrollback a later turn's output stands one blank
// row under it, and the frame is as tall as the viewport sized for it: behind a permission
// question that fits with the output above it, a page up has nothing to bring in and leaves the
// question's last row in view.
TEST(DrawFrame, InlineALaterTurnsOutputStandsOneRowUnderTheScrollback) {
  App app = app_with_history();
  app::push_user_message(app, "u2", "second");
  FrameInputs in;
  in.inline_viewport = true;
  in.turn_running = true;
  in.screen_rows = 24;
  in.committed = app.transcript.entries.size();
  app.transcript.segments.emplace_back(TextSegment{"streamed words"});
  std::uint16_t h = desired_inline_height(app, in, in.committed, 100, 24, 5);
  Drawn d = draw(app, 100, h, in);
  EXPECT_EQ(d.row_of("streamed words"), 1) << "one separator row, no second gap\n" << d.all();

  app.transcript.segments.clear();
  app.transcript.segments.emplace_back(TextSegment{"I will touch the file."});
  PermissionModal modal;
  modal.request.tool_name = "Bash";
  modal.request.message = "touch page.txt";
  modal.view = input::modal_for(modal.request);
  app.permission_modal = std::move(modal);
  h = desired_inline_height(app, in, in.committed, 100, 24, h);
  DrawMemory memory;
  d = draw(app, 100, h, in, &memory);
  ASSERT_GE(d.row_of("Allow Bash?"), 0) << d.all();
  EXPECT_EQ(d.row_of("Esc: cancel"), h - 1) << d.all();
  scroll_transcript(app, memory, screen::ScrollAction::PageUp, term::Rect{0, 0, 100, 24});
  d = draw(app, 100, h, in, &memory);
  EXPECT_EQ(d.row_of("Esc: cancel"), h - 1) << "the question's last row stays in view\n" << d.all();
  EXPECT_EQ(d.row_of("I will touch the file."), 1) << d.all();
}

// Inline, the Agent View opened while a turn runs takes the prompt block: the row above it still
// shows the running turn.
TEST(DrawFrame, InlineTheAgentViewLeavesTheRunningTurnARowAboveIt) {
  App app = app_with_history();
  app::push_system_message(app, protocol::SystemMessageLevel::Info, "the turn's latest line");
  app.agent_view.emplace();
  FrameInputs in;
  in.inline_viewport = true;
  in.turn_running = true;
  in.screen_rows = 30;
  in.committed = 0;
  Drawn d = draw(app, 100, 30, in);
  EXPECT_EQ(d.row_of("the turn's latest line"), 0) << d.all();
  EXPECT_EQ(d.row_of("Agent View"), 1) << d.all();
  EXPECT_EQ(d.row_of("│>"), -1) << "no composer under the view\n" << d.all();
}

// Inline, a permission question of the session that comes while the Agent View is open is drawn
// in the view's place under the turn, with all the rows it needs and no empty composer.
TEST(DrawFrame, InlineAQuestionOverTheAgentViewGetsTheRowsItNeeds) {
  App app = app_with_history();
  app::push_system_message(app, protocol::SystemMessageLevel::Info, "the turn's latest line");
  app.agent_view.emplace();
  PermissionModal modal;
  modal.request.tool_name = "Bash";
  modal.request.message = "rm -rf build";
  modal.view = input::modal_for(modal.request);
  app.permission_modal = std::move(modal);
  FrameInputs in;
  in.inline_viewport = true;
  in.turn_running = true;
  in.screen_rows = 30;
  in.committed = 0;
  const Drawn d = draw(app, 100, 30, in);
  EXPECT_EQ(d.row_of("Agent View"), -1) << d.all();
  const int question = d.row_of("Allow Bash?");
  ASSERT_GT(question, d.row_of("the turn's latest line")) << d.all();
  EXPECT_TRUE(d.has("rm -rf build")) << d.all();
  EXPECT_TRUE(d.has("Esc: cancel")) << d.all();
  EXPECT_EQ(d.row_of("│>"), -1) << d.all();
}

TEST(DrawFrame, AScrollPastTheEndComesBackToTheBottomAndFollows) {
  App app = app_with_history();
  for (int i = 0; i < 40; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "line " + std::to_string(i));
  app.transcript_follow = false;
  app.transcript_scroll_offset = 1'000'000;
  DrawMemory memory;
  Drawn d = draw(app, 80, 20, {}, &memory);
  EXPECT_TRUE(app.transcript_follow);
  EXPECT_TRUE(d.has("line 39")) << d.all();
  app.transcript_follow = false;
  app.transcript_scroll_offset = 0;
  d = draw(app, 80, 20, {}, &memory);
  EXPECT_FALSE(app.transcript_follow);
  EXPECT_TRUE(d.has("first question")) << d.all();
  EXPECT_FALSE(d.has("line 39")) << d.all();
  EXPECT_TRUE(d.has("Jump to bottom")) << d.all();
}

// A line key moves the view one row, a page key the transcript's height; the rows drawn move with
// it, and coming back down to the end follows the bottom again.
TEST(DrawFrame, KeysScrollTheTranscriptByOneRowOrOnePage) {
  App app = app_with_history();
  for (int i = 0; i < 60; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "line " + std::to_string(i));
  const term::Rect screen{0, 0, 80, 20};
  DrawMemory memory;
  Drawn before = draw(app, 80, 20, {}, &memory);
  ASSERT_TRUE(memory.scroll.last_transcript_area);
  const term::Rect area = *memory.scroll.last_transcript_area;
  const std::uint64_t bottom = memory.scroll.scroll_offset;
  ASSERT_GT(bottom, 2u * area.height);

  scroll_transcript(app, memory, screen::ScrollAction::ScrollUp, screen);
  EXPECT_FALSE(app.transcript_follow);
  EXPECT_EQ(app.transcript_scroll_offset, bottom - 1);
  Drawn after = draw(app, 80, 20, {}, &memory);
  for (std::uint16_t r = 1; r < area.height; ++r)
    EXPECT_EQ(after.rows[area.y + r], before.rows[area.y + r - 1]) << "row " << r << "\n" << after.all();

  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  EXPECT_EQ(app.transcript_scroll_offset, bottom - 1 - area.height);
  scroll_transcript(app, memory, screen::ScrollAction::PageDown, screen);
  EXPECT_EQ(app.transcript_scroll_offset, bottom - 1);
  EXPECT_FALSE(app.transcript_follow);
  scroll_transcript(app, memory, screen::ScrollAction::ScrollDown, screen);
  EXPECT_EQ(app.transcript_scroll_offset, bottom);
  EXPECT_TRUE(app.transcript_follow);

  scroll_transcript(app, memory, screen::ScrollAction::ScrollToTop, screen);
  EXPECT_EQ(app.transcript_scroll_offset, 0u);
  EXPECT_TRUE(draw(app, 80, 20, {}, &memory).has("first question"));
  scroll_transcript(app, memory, screen::ScrollAction::ScrollToBottom, screen);
  EXPECT_TRUE(app.transcript_follow);
  EXPECT_TRUE(draw(app, 80, 20, {}, &memory).has("line 59"));
}

// Replies that arrive while the user reads further up are counted in the footer's pill, each run
// of replies once; going back to the end clears it, and the next departure counts afresh.
TEST(DrawFrame, RepliesArrivingWhileScrolledUpAreCountedInTheFooter) {
  App app = app_with_history();
  for (int i = 0; i < 60; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "line " + std::to_string(i));
  const term::Rect screen{0, 0, 100, 20};
  DrawMemory memory;
  draw(app, 100, 20, {}, &memory);
  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  EXPECT_TRUE(draw(app, 100, 20, {}, &memory).has("Jump to bottom"));

  state::push_entry(app.transcript, testing::assistant_text("a1", "first reply"));
  state::push_entry(app.transcript, testing::assistant_text("a2", "more of it"));
  Drawn d = draw(app, 100, 20, {}, &memory);
  EXPECT_TRUE(d.has("1 new message")) << d.all();
  state::push_entry(app.transcript, testing::user_row("u2", "and then?"));
  state::push_entry(app.transcript, testing::assistant_text("a3", "second reply"));
  d = draw(app, 100, 20, {}, &memory);
  EXPECT_TRUE(d.has("2 new messages")) << d.all();

  scroll_transcript(app, memory, screen::ScrollAction::ScrollToBottom, screen);
  d = draw(app, 100, 20, {}, &memory);
  EXPECT_FALSE(d.has("new message")) << d.all();
  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  state::push_entry(app.transcript, testing::assistant_text("a4", "third reply"));
  d = draw(app, 100, 20, {}, &memory);
  EXPECT_TRUE(d.has("1 new message")) << d.all();
}

// A key typed while the user reads further up brings the view back to the end, and the replies
// counted below are seen: leaving the end again counts only what comes in after that.
TEST(DrawFrame, TypingWhileScrolledUpBringsTheViewBackToTheEnd) {
  App app = app_with_history();
  for (int i = 0; i < 60; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "line " + std::to_string(i));
  const term::Rect screen{0, 0, 100, 20};
  DrawMemory memory;
  draw(app, 100, 20, {}, &memory);
  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  state::push_entry(app.transcript, testing::assistant_text("a1", "first reply"));
  ASSERT_TRUE(draw(app, 100, 20, {}, &memory).has("1 new message"));

  handle_composer_key(app, term::KeyEvent::character(U'h'), false, 1000);
  Drawn d = draw(app, 100, 20, {}, &memory);
  EXPECT_EQ(app.composer.text, "h");
  EXPECT_TRUE(d.has("first reply")) << d.all();
  EXPECT_FALSE(d.has("new message")) << d.all();
  EXPECT_FALSE(d.has("Jump to bottom")) << d.all();

  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  state::push_entry(app.transcript, testing::user_row("u2", "and then?"));
  state::push_entry(app.transcript, testing::assistant_text("a2", "second reply"));
  d = draw(app, 100, 20, {}, &memory);
  EXPECT_TRUE(d.has("1 new message")) << "counted from where the view left the end this time\n" << d.all();
}

// A terminal with nothing to read: pastes are handed to the pipeline directly.
class NoInput final : public input::InputPort {
 public:
  Result<std::optional<term::Event>> poll_event(std::chrono::milliseconds) override {
    return std::optional<term::Event>();
  }
};

// A paste made while the user reads further up brings the view back to the end before the paste
// lands, as the event loop wires it: the newest rows show again beside the pasted text, the
// jump-to-bottom pill is gone and a half-done double Down is forgotten. A piece that only grows
// the chip of the paste before it leaves the view where it is.
TEST(DrawFrame, APasteMadeWhileScrolledUpBringsTheViewBackToTheEndFirst) {
  App app = app_with_history();
  for (int i = 0; i < 60; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "line " + std::to_string(i));
  const term::Rect screen{0, 0, 100, 20};
  DrawMemory memory;
  NoInput terminal;
  input::BurstClock::time_point now{};
  input::PastePipeline paste(terminal, [&] { return now; });
  paste.on_new_paste([&] { snap_to_bottom(app, memory, screen); });

  draw(app, 100, 20, {}, &memory);
  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  app.last_scroll_down_ms = 1'000;
  Drawn d = draw(app, 100, 20, {}, &memory);
  ASSERT_TRUE(d.has("Jump to bottom")) << d.all();
  ASSERT_FALSE(d.has("line 59")) << d.all();

  paste.deliver(app.composer, "1\n2\n3\n4\n");
  d = draw(app, 100, 20, {}, &memory);
  EXPECT_TRUE(d.has("line 59")) << d.all();
  EXPECT_TRUE(d.has("[Pasted text #1 +4 lines]")) << d.all();
  EXPECT_FALSE(d.has("Jump to bottom")) << d.all();
  EXPECT_TRUE(app.transcript_follow);
  EXPECT_EQ(app.last_scroll_down_ms, 0u);

  scroll_transcript(app, memory, screen::ScrollAction::PageUp, screen);
  now += std::chrono::seconds(1);
  paste.deliver(app.composer, "5\n6\n");
  EXPECT_EQ(app.composer.pasted_contents.size(), 1u);
  EXPECT_FALSE(app.transcript_follow);
}

// Where the cursor stands in the composer: text wraps at the box's text width, a line feed starts
// a row, a cursor past a full row starts the next one, wide characters take two columns.
TEST(DrawFrame, TheComposerCursorStandsWhereTheTextWasDrawn) {
  struct Case {
    std::string text;
    std::size_t cursor;
    std::uint16_t text_width;
    std::uint16_t row, column;
  } cases[] = {
      {"", 0, 10, 0, 0},       {"abc", 3, 10, 0, 3},    {"abcdefghij", 5, 5, 1, 0}, {"abcdefghij", 10, 5, 2, 0},
      {"ab\ncd", 3, 10, 1, 0}, {"ab\ncd", 2, 10, 0, 2}, {"日本語", 3, 4, 0, 2},     {"say hi there", 12, 7, 1, 5},
  };
  for (const auto& c : cases) {
    App app = app_with_history();
    app.composer.text = c.text;
    app.composer.cursor = c.cursor;
    // Border, glyph and its space take four columns.
    Drawn d = draw(app, static_cast<std::uint16_t>(c.text_width + 4), 30);
    int glyph_row = -1;
    for (std::size_t y = 0; y < d.rows.size(); ++y)
      if (d.rows[y].rfind("│>", 0) == 0) glyph_row = static_cast<int>(y);
    ASSERT_GE(glyph_row, 0) << c.text << "\n" << d.all();
    ASSERT_TRUE(d.cursor) << c.text;
    EXPECT_EQ(d.cursor->x, 3 + c.column) << c.text << " @" << c.cursor << "\n" << d.all();
    // The box scrolls so the cursor row shows; with few rows the cursor row is the glyph's row
    // plus its row in the text.
    EXPECT_EQ(d.cursor->y, glyph_row + c.row) << c.text << " @" << c.cursor << "\n" << d.all();
  }
}

TEST(DrawFrame, InlineViewportPutsLiveOutputAboveTheComposerAndTheFooterBelow) {
  App app;
  app.cwd = "/home/me/proj";
  app::push_user_message(app, "u1", "committed already");
  FrameInputs in;
  in.inline_viewport = true;
  in.screen_rows = 40;
  Drawn d = draw(app, 80, 12, in);
  // Finished entries are in the scrollback, not in the viewport.
  EXPECT_FALSE(d.has("committed already")) << d.all();
  const int top = d.row_of("┌");
  const int glyph = d.row_of("│>");
  const int footer = d.row_of("me/proj");
  ASSERT_GE(top, 0) << d.all();
  EXPECT_EQ(glyph, top + 1) << d.all();
  EXPECT_EQ(footer, glyph + 2) << d.all();
  ASSERT_TRUE(d.cursor);
  EXPECT_EQ(d.cursor->y, glyph);
}

// The to-do list stands in the inline prompt block above the composer, and the viewport grows by
// its rows; an open dialog takes the block and leaves it out.
TEST(DrawFrame, InlineTheTaskListStandsAboveTheComposer) {
  struct ListedTodos {
    ListedTodos() {
      tavik::env::set_override("TAVIK_NON_INTERACTIVE", "1");
      tools_tasks::set_session_todos(tools_tasks::kSessionTodosKey, {{"write the parser", "in_progress", "Writing"},
                                                                     {"test the parser", "pending", "Testing"}});
    }
    ~ListedTodos() {
      tools_tasks::set_session_todos(tools_tasks::kSessionTodosKey, {});
      tavik::env::set_override("TAVIK_NON_INTERACTIVE", std::nullopt);
    }
  } todos;
  App app;
  app.cwd = "/home/me/proj";
  FrameInputs in;
  in.inline_viewport = true;
  in.screen_rows = 40;
  DrawMemory memory;
  in.memory = &memory;
  // The list is read away from the frame: the panel shows once the feed has read it.
  Drawn d;
  for (int i = 0; i < 200 && !d.has("2 tasks ("); ++i) {
    d = draw(app, 100, 12, in, &memory);
    if (!d.has("2 tasks (")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int header = d.row_of("2 tasks (0 done, 1 in progress, 1 open)");
  const int composer = d.row_of("│>");
  ASSERT_GE(header, 0) << d.all();
  EXPECT_EQ(d.row_of("write the parser"), header + 1) << d.all();
  EXPECT_EQ(d.row_of("test the parser"), header + 2) << d.all();
  EXPECT_EQ(composer, header + 4) << "the box's top border follows the list\n" << d.all();
  // Blank row, header, two tasks, then the composer (3), the footer and its trailing row.
  EXPECT_EQ(desired_inline_height(app, in, 0, 100, 40, 5), 4 + 3 + 2);

  app.prompt_history.entries.push_back({"fix the flaky scan test", {}});
  app.history_search = input::HistorySearchDialog::open(app.prompt_history.entries, "", 0);
  d = draw(app, 100, 31, in, &memory);
  EXPECT_FALSE(d.has("2 tasks (")) << d.all();
  EXPECT_TRUE(d.has("fix the flaky scan test")) << d.all();
}

TEST(BannerContext, NamesTheSessionAndItsEffort) {
  App app;
  app.provider = "  scripted ";
  app.model = "verado-test";
  app.cwd = "/w";
  app.effort_level = launch::EffortLevel::High;
  screen::BannerContext b = banner_context(app);
  EXPECT_EQ(b.provider, "scripted");
  EXPECT_EQ(b.model, "verado-test");
  EXPECT_EQ(b.directory, "/w");
  EXPECT_EQ(b.effort_text, "● effort high");
  app.effort_level.reset();
  EXPECT_EQ(banner_context(app).effort_text, "");
}

// Rows of `history` holding `needle`.
std::size_t count_rows(const Rows& history, std::string_view needle) {
  return static_cast<std::size_t>(std::count_if(
      history.begin(), history.end(), [&](const std::string& r) { return r.find(needle) != std::string::npos; }));
}

std::size_t first_row(const Rows& history, std::string_view needle) {
  for (std::size_t i = 0; i < history.size(); ++i)
    if (history[i].find(needle) != std::string::npos) return i;
  return history.size();
}

// A VT back end whose screen narrows just before a chosen size query answers, so a test can land
// a width change at any point of a frame; it also counts the queries.
class NarrowingBackend : public tavik::testing::VtBackend {
 public:
  using VtBackend::VtBackend;
  void narrow_at_query(int n, std::uint16_t width) {
    countdown_ = n;
    width_ = width;
  }
  int size_queries() const { return queries_; }
  Result<term::Size> size() override {
    ++queries_;
    if (countdown_ > 0 && --countdown_ == 0) screen().resize(width_, screen().height());
    return VtBackend::size();
  }

 private:
  int countdown_ = 0;
  std::uint16_t width_ = 0;
  int queries_ = 0;
};

// An inline interface on a VT screen of `columns` x `rows` whose viewport is `viewport` rows, and
// the app whose finished entries it commits to the scrollback.
struct InlineScreen {
  InlineScreen(std::uint16_t columns, std::uint16_t rows, std::uint16_t viewport)
      : backend(columns, rows), terminal(term::Terminal::create(backend, term::Viewport::inline_rows(viewport))) {
    app.provider = "prov";
    app.model = "model";
    app.cwd = "/w";
    state.cursor.applied_viewport_height = viewport;
  }

  Status commit() { return commit_finished_entries(*terminal, app, state); }
  // One pass of the event loop's drawing: the commit, then the viewport's frame.
  Status frame() {
    FrameInputs in;
    in.inline_viewport = true;
    if (Status st = commit_finished_entries(*terminal, app, state, &in); !st) return st;
    in.committed = state.cursor.committed;
    in.screen_rows = terminal->last_known_area().height;
    return terminal->draw([&](term::Frame& f) { draw_frame(f, app, in); });
  }
  // The end of an inline run: the event loop's last commit, then the viewport given up.
  Status leave() {
    if (Status st = commit_finished_entries(*terminal, app, state); !st) return st;
    return close_inline_view(*terminal, app, state, true);
  }
  void say(const std::string& text) { app::push_system_message(app, protocol::SystemMessageLevel::Info, text); }
  Rows history() { return backend.screen().history(); }

  NarrowingBackend backend;
  Result<term::Terminal> terminal;
  App app;
  InlineCommitState state;
};

TEST(InlineCommits, TheBannerComesFirstAndAWidthChangeWritesEveryEntryAgainOnce) {
  InlineScreen s(40, 12, 3);
  ASSERT_TRUE(s.terminal.ok());
  ASSERT_TRUE(s.commit().ok());
  for (int i = 0; i < 6; ++i) s.say("row" + std::to_string(i) + " with some words");
  ASSERT_TRUE(s.commit().ok());
  // Nothing new: nothing written twice.
  ASSERT_TRUE(s.commit().ok());
  Rows h = s.history();
  ASSERT_LT(first_row(h, "Tavik"), first_row(h, "row0")) << ::testing::PrintToString(h);
  EXPECT_EQ(count_rows(h, "Tavik"), 1u) << ::testing::PrintToString(h);
  EXPECT_EQ(count_rows(h, "prov"), 1u) << ::testing::PrintToString(h);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(count_rows(h, "row" + std::to_string(i)), 1u) << i;

  // The terminal narrows: the old rows are wiped and written again at 14 columns, banner first.
  s.backend.screen().resize(14, 12);
  ASSERT_TRUE(s.commit().ok());
  h = s.history();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h[0], "Tavik · prov ·") << ::testing::PrintToString(h);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(count_rows(h, "row" + std::to_string(i)), 1u) << ::testing::PrintToString(h);
  EXPECT_EQ(count_rows(h, "some words"), 6u) << "wrapped at the new width: " << ::testing::PrintToString(h);

  // With the replay limit below the entry count, a width change leaves the scrollback alone.
  tavik::env::set_override("TAVIK_INLINE_RESIZE_REPAINT_MAX_ROWS", "5");
  s.backend.screen().resize(30, 12);
  const Status st = s.commit();
  tavik::env::set_override("TAVIK_INLINE_RESIZE_REPAINT_MAX_ROWS", std::nullopt);
  ASSERT_TRUE(st.ok());
  const Rows scrollback = s.backend.screen().scrollback();
  EXPECT_EQ(scrollback,
            Rows(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(std::min(h.size(), scrollback.size()))));
  EXPECT_EQ(count_rows(s.history(), "row0"), 1u);
}

// What goes to the scrollback cannot be folded or unfolded later: every thinking block is
// written, not only the latest, and an edit's diff is written whole. The full-screen frame, which
// redraws, shows the latest thinking alone and folds the long diff.
TEST(InlineCommits, TheScrollbackKeepsEveryThinkingBlockAndWholeDiffs) {
  // A thought and the command it led to, as a live turn seals them.
  auto thought = [](std::string id, std::string thinking, std::string command) {
    protocol::AssistantToolUseBlock call;
    call.id = id + "-call";
    call.name = "Bash";
    call.input = json::Value{{"command", std::move(command)}};
    call.status = ToolSegmentStatus::Completed;
    return tavik::tui::testing::assistant_row(
        std::move(id), {protocol::AssistantThinkingBlock{std::move(thinking), std::nullopt}, std::move(call)});
  };
  std::string new_text;
  for (int i = 1; i <= 10; ++i) new_text += "line " + std::to_string(i) + "\n";
  protocol::AssistantToolUseBlock write;
  write.id = "w1";
  write.name = "Write";
  write.input = json::Value{{"file_path", "/w/a.txt"}, {"content", new_text}};
  write.status = ToolSegmentStatus::Completed;
  write.tool_call_content = std::vector<protocol::ToolCallContent>{protocol::DiffContent{"/w/a.txt", std::nullopt, new_text}};
  auto fill = [&](App& app) {
    app::push_user_message(app, "u1", "first question");
    state::push_entry(app.transcript, thought("a1", "first idea", "ls"));
    app::push_user_message(app, "u2", "second question");
    state::push_entry(app.transcript, thought("a2", "second idea", "pwd"));
    state::push_entry(app.transcript, tavik::tui::testing::assistant_row("a3", {write}));
  };

  InlineScreen s(60, 40, 3);
  ASSERT_TRUE(s.terminal.ok());
  fill(s.app);
  ASSERT_TRUE(s.commit().ok());
  const Rows h = s.history();
  for (const char* shown : {"first idea", "second idea", "line 2", "line 10"})
    EXPECT_EQ(count_rows(h, shown), 1u) << shown << ": " << ::testing::PrintToString(h);

  App full;
  full.cwd = "/w";
  fill(full);
  const Drawn d = draw(full, 60, 40);
  EXPECT_FALSE(d.has("first idea")) << d.all();
  EXPECT_TRUE(d.has("second idea")) << d.all();
  EXPECT_FALSE(d.has("line 10")) << d.all();
}

// The terminal narrows while a frame is under way: after the frame's own width check, between
// the commit and the drawing, or before the next frame. Wherever it lands, the scrollback ends
// up written once at the new width, also the rows committed by the frame the resize cut into.
TEST(InlineCommits, AWidthChangeLandingAnywhereInAFrameStillLeavesEachRowOnceAtTheNewWidth) {
  int queries_per_frame = 0;
  {
    InlineScreen s(40, 12, 4);
    ASSERT_TRUE(s.frame().ok());
    const int before = s.backend.size_queries();
    ASSERT_TRUE(s.frame().ok());
    queries_per_frame = s.backend.size_queries() - before;
  }
  ASSERT_GT(queries_per_frame, 1);
  for (int at = 1; at <= queries_per_frame + 1; ++at) {
    SCOPED_TRACE("narrowed at size query " + std::to_string(at) + " of " + std::to_string(queries_per_frame));
    InlineScreen s(40, 12, 4);
    ASSERT_TRUE(s.terminal.ok());
    ASSERT_TRUE(s.frame().ok());
    for (int i = 0; i < 3; ++i) s.say("row" + std::to_string(i) + " with some words");
    ASSERT_TRUE(s.frame().ok());
    for (int i = 3; i < 6; ++i) s.say("row" + std::to_string(i) + " with some words");
    s.backend.narrow_at_query(at, 14);
    ASSERT_TRUE(s.frame().ok());
    ASSERT_TRUE(s.frame().ok());
    ASSERT_TRUE(s.frame().ok());

    const Rows h = s.history();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0], "Tavik · prov ·") << ::testing::PrintToString(h);
    EXPECT_EQ(count_rows(h, "Tavik"), 1u) << ::testing::PrintToString(h);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(count_rows(h, "row" + std::to_string(i)), 1u) << i << ::testing::PrintToString(h);
    EXPECT_EQ(count_rows(h, "some words"), 6u) << "wrapped at the new width: " << ::testing::PrintToString(h);
  }
}

// The same at the end of the run: the last commit and the giving up of the viewport have no frame
// after them, so a width change landing at any of their size queries must still leave the
// scrollback with each row once at the new width, and none of the viewport's rows.
TEST(InlineCommits, AWidthChangeLandingWhileTheRunEndsStillLeavesEachRowOnceAtTheNewWidth) {
  int queries_at_exit = 0;
  {
    InlineScreen s(40, 12, 4);
    ASSERT_TRUE(s.frame().ok());
    const int before = s.backend.size_queries();
    ASSERT_TRUE(s.leave().ok());
    queries_at_exit = s.backend.size_queries() - before;
  }
  ASSERT_GT(queries_at_exit, 1);
  for (int at = 1; at <= queries_at_exit; ++at) {
    SCOPED_TRACE("narrowed at size query " + std::to_string(at) + " of " + std::to_string(queries_at_exit));
    InlineScreen s(40, 12, 4);
    ASSERT_TRUE(s.terminal.ok());
    ASSERT_TRUE(s.frame().ok());
    for (int i = 0; i < 3; ++i) s.say("row" + std::to_string(i) + " with some words");
    ASSERT_TRUE(s.frame().ok());
    for (int i = 3; i < 6; ++i) s.say("row" + std::to_string(i) + " with some words");
    s.backend.narrow_at_query(at, 14);
    ASSERT_TRUE(s.leave().ok());

    const Rows h = s.history();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0], "Tavik · prov ·") << ::testing::PrintToString(h);
    EXPECT_EQ(count_rows(h, "Tavik"), 1u) << ::testing::PrintToString(h);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(count_rows(h, "row" + std::to_string(i)), 1u) << i << ::testing::PrintToString(h);
    EXPECT_EQ(count_rows(h, "some words"), 6u) << "wrapped at the new width: " << ::testing::PrintToString(h);
    EXPECT_EQ(count_rows(h, "│"), 0u) << "the viewport is given up: " << ::testing::PrintToString(h);
  }
}

// The banner's model line carries "[Fast]" when the provider offers fast mode and the
// configuration switches it on, as the start-up read them before the engine exists.
TEST(InlineCommits, TheBannerShowsFastModeOnlyWhenItIsOn) {
  tavik::testing::TempDir dir("tui-fast-banner");
  for (bool fast : {false, true}) {
    InlineScreen s(100, 20, 6);
    StartView start;
    start.cwd = dir.path().string();
    start.provider = "prov";
    start.model = "gpt-5";
    start.fast = fast;
    s.app = build_app(start, true);
    ASSERT_TRUE(s.commit().ok());
    const Rows h = s.history();
    EXPECT_EQ(count_rows(h, "gpt-5 [Fast]"), fast ? 1u : 0u) << ::testing::PrintToString(h);
    EXPECT_EQ(count_rows(h, "gpt-5"), 1u) << ::testing::PrintToString(h);
  }
}

// A fresh session (/new, /clear) in inline mode: the banner is written again, under the earlier
// conversation, which stays in the scrollback once.
TEST(InlineCommits, AFreshSessionWritesTheBannerAgainBelowTheEarlierConversation) {
  InlineScreen s(80, 20, 10);
  ASSERT_TRUE(s.terminal.ok());
  ASSERT_TRUE(s.commit().ok());
  s.say("before the clear");
  ASSERT_TRUE(s.commit().ok());

  state::reset(s.app.transcript);
  ++s.app.transcript_clear_count;
  s.app.inline_banner_requested = true;
  ASSERT_TRUE(s.frame().ok());
  EXPECT_FALSE(s.app.inline_banner_requested);
  // The screen starts afresh: the new banner on its first row, the composer right under it.
  const Rows screen = s.backend.screen().rows();
  EXPECT_EQ(screen[0].rfind("╭ Tavik", 0), 0u) << ::testing::PrintToString(screen);
  EXPECT_EQ(count_rows(screen, "before the clear"), 0u) << ::testing::PrintToString(screen);
  EXPECT_LT(first_row(screen, "│>"), 12u) << ::testing::PrintToString(screen);
  s.say("after the clear");
  ASSERT_TRUE(s.frame().ok());
  ASSERT_TRUE(s.frame().ok());

  const Rows h = s.history();
  EXPECT_EQ(count_rows(h, "Quick actions"), 2u) << ::testing::PrintToString(h);
  EXPECT_EQ(count_rows(h, "before the clear"), 1u) << ::testing::PrintToString(h);
  EXPECT_EQ(count_rows(h, "after the clear"), 1u) << ::testing::PrintToString(h);
  std::size_t second_banner = h.size();
  for (std::size_t i = first_row(h, "Quick actions") + 1; i < h.size(); ++i) {
    if (h[i].find("Quick actions") != std::string::npos) second_banner = i;
  }
  EXPECT_LT(first_row(h, "before the clear"), second_banner) << ::testing::PrintToString(h);
  EXPECT_LT(second_banner, first_row(h, "after the clear")) << ::testing::PrintToString(h);
}

// The terminal's width changes in the frame that starts the fresh session: the earlier
// conversation in the scrollback, which the clear took out of the transcript, is not wiped by a
// repaint of what the transcript has left.
TEST(InlineCommits, AWidthChangeInTheFrameOfAFreshSessionKeepsTheScrollback) {
  InlineScreen s(80, 12, 4);
  ASSERT_TRUE(s.terminal.ok());
  ASSERT_TRUE(s.commit().ok());
  for (int i = 0; i < 30; ++i) s.say("earlier row " + std::to_string(i));
  ASSERT_TRUE(s.commit().ok());
  ASSERT_EQ(count_rows(s.backend.screen().scrollback(), "earlier row 0"), 1u);

  state::reset(s.app.transcript);
  ++s.app.transcript_clear_count;
  s.app.inline_banner_requested = true;
  s.backend.screen().resize(100, 12);
  ASSERT_TRUE(s.frame().ok());
  const Rows h = s.history();
  EXPECT_EQ(count_rows(h, "earlier row 0"), 1u) << ::testing::PrintToString(h);
}

TEST(TranscriptWindow, ScrollsAcrossEntriesAndMeasuresOnlyNewEntries) {
  App app;
  for (int i = 0; i < 100; ++i)
    app::push_system_message(app, protocol::SystemMessageLevel::Info, "entry " + std::to_string(i));
  DrawMemory memory;
  Drawn d = draw(app, 60, 20, {}, &memory);
  EXPECT_TRUE(d.has("entry 99")) << d.all();
  const std::size_t measured = app.render_cache.height_count();
  EXPECT_GE(measured, 100u);
  draw(app, 60, 20, {}, &memory);
  EXPECT_EQ(app.render_cache.height_count(), measured) << "an unchanged transcript measures nothing new";
  app::push_system_message(app, protocol::SystemMessageLevel::Info, "appended");
  d = draw(app, 60, 20, {}, &memory);
  EXPECT_TRUE(d.has("appended")) << d.all();
  EXPECT_EQ(app.render_cache.height_count(), measured + 1);

  app.transcript_follow = false;
  app.transcript_scroll_offset = 0;
  d = draw(app, 60, 20, {}, &memory);
  const int top = d.row_of("entry 5");
  ASSERT_GE(top, 0) << d.all();
  EXPECT_FALSE(d.has("appended")) << d.all();
  // Two rows further down the window moved up by two rows.
  app.transcript_scroll_offset = 2;
  const Drawn moved = draw(app, 60, 20, {}, &memory);
  EXPECT_EQ(moved.row_of("entry 5"), top - 2) << moved.all();
  EXPECT_FALSE(app.transcript_follow);
}

}  // namespace
}  // namespace tavik::tui::runner
