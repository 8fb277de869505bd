/*
 * Checks the two halves of showing a system message against tables of cases.
 * common::system_message_display and common::hook_run_of turn a message's text, subtype and level
 * into one alternative of SystemMessageDisplay, and render_system_message_rows turns such an
 * alternative into rows of styled spans. The first test starts from displays built by hand and the
 * others stop at the display, so a failure points to one half.
 */
#include "messages/system_rows.hpp"

#include <gtest/gtest.h>

#include "support/messages/row_spans.hpp"

namespace tavik::messages {
namespace {

namespace sd = system_display;
using tavik::testing::Rows;
using tavik::testing::spans_of;

// The notice types share the members text, level and muted but are distinct types. Returning n
// converts it to the SystemMessageDisplay alternative of that type, so the template argument alone
// decides which notice a case holds.
template <class Notice>
SystemMessageDisplay notice(std::string text, std::optional<std::string> level, bool muted) {
  Notice n;
  n.text = std::move(text);
  n.level = std::move(level);
  n.muted = muted;
  return n;
}

TEST(SystemMessageRows, EachDisplayDrawsItsRowsInItsSlots) {
  // A row drawn in the wrong slot is caught only if the slots' styles differ from one another.
  const RowStyles s = tavik::testing::distinct_row_styles();
  const std::string hint = "Ctrl+O to expand";
  struct Case {
    const char* name;
    SystemMessageDisplay display;
    // The outer list holds rows and the inner one the spans of a row, each a text with its style.
    // An empty list means no row at all, which differs from the one empty span of an ErrorNotice
    // without a text.
    Rows want;
  };
  // In a StatusLine an absent part and an empty one differ: "x" as extra is dropped when main is
  // absent, but an empty main gives " · x". The flag puts a space between lead and main, so "✻",
  // "Worked", "2 tools", "3s" with true become "✻ Worked · 2 tools · 3s", while without a lead the
  // row starts at "Worked".
  const Case cases[] = {
      {"hidden", sd::Hidden{}, {}},
      {"status: only a tail has no separator", sd::StatusLine{{}, {}, {}, "3s", false}, {{{"3s", s.dim}}}},
      {"status: lead and tail", sd::StatusLine{"✻", {}, {}, "3s", false}, {{{"✻ · 3s", s.dim}}}},
      {"status: extra without main is left out", sd::StatusLine{"✻", {}, "x", {}, true}, {{{"✻", s.dim}}}},
      {"status: the space before main needs a lead", sd::StatusLine{{}, "Worked", "2 tools", {}, true},
       {{{"Worked · 2 tools", s.dim}}}},
      {"status: every part", sd::StatusLine{"✻", "Worked", "2 tools", "3s", true},
       {{{"✻ Worked · 2 tools · 3s", s.dim}}}},
      {"status: an empty main with extra", sd::StatusLine{{}, "", "x", {}, false}, {{{" · x", s.dim}}}},
      {"list summary",
       sd::ListSummary{"Agents", {"2 running", "1 done"}, {{"a"}, {"b"}}},
       {{{"Agents 2 running · 1 done", s.plain}}, {{"  a", s.dim}}, {{"  b", s.dim}}}},
      {"list summary without parts keeps the space", sd::ListSummary{"Agents", {}, {}}, {{{"Agents ", s.plain}}}},
      {"notice: error", notice<sd::InformationalNotice>("e", "error", true), {{{"e", s.error}}}},
      {"notice: warning", notice<sd::LocalCommandNotice>("w", "warning", true), {{{"w", s.warning}}}},
      {"notice: a capital Error is no error", notice<sd::CompactNotice>("x", "Error", false), {{{"x", s.plain}}}},
      {"notice: info muted", notice<sd::AgentToolNotice>("x", "info", true), {{{"x", s.dim}}}},
      {"notice: no level, not muted", notice<sd::OtherNotice>("x", std::nullopt, false), {{{"x", s.plain}}}},
      {"notice: a text with line feeds stays one row", notice<sd::OtherNotice>("a\nb", "info", false),
       {{{"a\nb", s.plain}}}},
      {"labeled value", sd::LabeledValue{"Model: ", "Zodiro", "since 2s"},
       {{{"Model: ", s.plain}, {"Zodiro", s.accent}}, {{"since 2s", s.dim}}}},
      {"labeled value without detail", sd::LabeledValue{"Model: ", "Zodiro", {}},
       {{{"Model: ", s.plain}, {"Zodiro", s.accent}}}},
      {"allowed", sd::Allowed{"Bash(ls)"}, {{{"Allowed Bash(ls)", s.plain}}}},
      {"error notice with detail", sd::ErrorNotice{"failed", "why"}, {{{"failed", s.error}}, {{"why", s.dim}}}},
      {"error notice without a text still has its row", sd::ErrorNotice{}, {{{"", s.error}}}},
      {"hook run with a header",
       sd::HookRun{"Ran 2 hooks ", true, {"a", "b"}, std::nullopt, {"Stop hook error: x"}, ""},
       {{{"Ran 2 hooks ", s.plain}, {hint, s.dim}}, {{"a", s.dim}}, {{"b", s.dim}}, {{"Stop hook error: x", s.error}}}},
      {"hook run with a warning", sd::HookRun{"Ran 1 hook", false, {}, "careful", {}, ""},
       {{{"Ran 1 hook", s.plain}}, {{"careful", s.warning}}}},
      {"hook run without a header", sd::HookRun{std::nullopt, true, {"a"}, "ignored", {"ignored"}, "2 hooks"},
       {{{"2 hooks", s.dim}}, {{"a", s.dim}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spans_of(render_system_message_rows(c.display, s)), c.want);
  }
}

TEST(SystemMessageDisplay, TheRowsSubtypeAndLevelPickTheDisplay) {
  struct Case {
    const char* name;
    // Content, subtype and level come first. The last flag is verbose, and the cases that set it
    // must also spell out the 0 and false before it.
    common::SystemMessageInput in;
    SystemMessageDisplay want;
  };
  // Missing content hides the message even at level error, and that level in turn outranks the
  // subtype: a local_command error becomes an ErrorNotice. Its text is cut after the first line
  // and the rest trimmed, so "broke\n  \n" leaves no detail.
  const Case cases[] = {
      {"no content is hidden", {std::nullopt, "local_command", "error"}, sd::Hidden{}},
      {"an info note is hidden unless verbose", {"fyi", "informational", "info"}, sd::Hidden{}},
      {"an info note when verbose", {"fyi", "informational", "info", 0, false, true},
       notice<sd::InformationalNotice>("fyi", "info", true)},
      {"a warning, trimmed", {"  careful \n", "informational", "warning"},
       notice<sd::InformationalNotice>("careful", "warning", false)},
      {"a local command's output is shown at info, as written", {"  a\n  b", "local_command", "info"},
       notice<sd::LocalCommandNotice>("  a\n  b", "info", false)},
      {"a compaction note", {"Compacted", "compact", "warning"}, notice<sd::CompactNotice>("Compacted", "warning", false)},
      {"a sub-agent's tool row", {"Read a.txt", "agent_tool", "info", 0, false, true},
       notice<sd::AgentToolNotice>("Read a.txt", "info", true)},
      {"an unknown subtype", {"x", "turn_note", "warning"}, notice<sd::OtherNotice>("x", "warning", false)},
      {"an error: its first line, the rest as detail", {"Switch failed\n⎿ no such model\n", "local_command", "error"},
       sd::ErrorNotice{"Switch failed", "⎿ no such model"}},
      {"a one-line error has no detail", {"broke\n  \n", "informational", "error"}, sd::ErrorNotice{"broke", {}}},
      {"a retried permission", {"Bash(ls)", "permission_retry", "warning"}, sd::Allowed{"Bash(ls)"}},
      {"a stop-hook summary at info is shown", {"Ran 1 stop hook", "stop_hook_summary", "info"},
       sd::HookRun{"Ran 1 stop hook", false, {}, {}, {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::system_message_display(c.in), c.want);
  }
}

TEST(SystemMessageDisplay, AHookRunKeepsWhatWentWrongInViewAndFoldsTheRest) {
  // One header and four entries: an error, a plain result and two warnings. Only the first warning
  // gets the warning slot; the second is folded like the plain result.
  const std::string text =
      "Ran 3 stop hooks\n  ⎿  Stop hook error: lint failed\n  ⎿  ok: format\n  ⎿  Stop hook warning: slow\n"
      "  ⎿  Stop hook warning: slower\n";
  const sd::HookRun folded = common::hook_run_of(text, false);
  // Two entries are held back, so the flag for the expand hint is set and the header gains a
  // trailing space to part it from the hint.
  EXPECT_EQ(folded, (sd::HookRun{"Ran 3 stop hooks ", true, {}, "⎿  Stop hook warning: slow",
                                 {"⎿  Stop hook error: lint failed"}, ""}));
  const sd::HookRun open = common::hook_run_of(text, true);
  EXPECT_EQ(open, (sd::HookRun{"Ran 3 stop hooks", false, {"⎿  ok: format", "⎿  Stop hook warning: slower"},
                               "⎿  Stop hook warning: slow", {"⎿  Stop hook error: lint failed"}, ""}));
  // Nothing to fold: no hint.
  EXPECT_EQ(common::hook_run_of("Ran 1 stop hook\n", false), (sd::HookRun{"Ran 1 stop hook", false, {}, {}, {}, ""}));
  // Without the "Ran " header the first line is the summary and every line stays.
  EXPECT_EQ(common::hook_run_of("2 hooks done\n  ⎿  a\n", false),
            (sd::HookRun{std::nullopt, false, {"⎿  a"}, {}, {}, "2 hooks done"}));
  // Empty text yields the default HookRun rather than a failure.
  EXPECT_EQ(common::hook_run_of("", false), sd::HookRun{});
}

}  // namespace
}  // namespace tavik::messages
