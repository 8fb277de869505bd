// How a failed model request is shown: hidden, a usage-limit notice, fixed rows with a short
// notice and advice, or the plain text.
#include "messages/api_error.hpp"
#include "messages/palette.hpp"
#include "support/messages/row_spans.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ae = tavik::messages::system_api_error;

// One string per display, so a failing row says exactly what was shown.
std::string shown(const ae::ApiErrorDisplay& display) {
  // Rows is reached by elimination in the last branch, so a new display type without a rows member
  // would stop this visitor from compiling.
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ae::Hidden>) {
          return "hidden";
        } else if constexpr (std::is_same_v<T, ae::UsageLimit>) {
          return "usage limit: " + d.text;
        } else if constexpr (std::is_same_v<T, ae::Generic>) {
          return "generic: " + d.text;
        } else {
          std::string out = "rows:";
          for (const auto& row : d.rows) {
            // Every kind other than Primary and Secondary takes the last label. That label ends
            // without a blank, so an interruption whose text is empty gives exactly "rows:
            // [interrupted]", and any text it did carry would show up in the comparison.
            out += row.kind == ae::ApiErrorRowKind::Primary     ? " [primary] "
                   : row.kind == ae::ApiErrorRowKind::Secondary ? " [secondary] "
                                                                : " [interrupted]";
            out += row.text;
          }
          return out;
        }
      },
      display);
}

// The bytes C2 B7 are the UTF-8 middle dot. A hex escape takes in every hex digit that follows it,
// so the blank after B7 also ends the escape; without it the A of "Add funds" would be read as
// part of the number.
TEST(ApiErrorRows, KnownMessagesBecomeTheirNoticeAndAdvice) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Some texts must match to the byte: a period after "Request timed out" or a blank after "No
  // response requested." makes them plain text. The abort message wins over the general API Error
  // handling, which keeps a longer text as it is and gives advice only for the bare words. A
  // closed context block is removed before the text is judged, so one with nothing after it is
  // hidden, while an unclosed one stays. Blanks around "(no content)" do not matter.
  const Case cases[] = {
      {"overflow", "Prompt is too long", "rows: [primary] Context limit reached \xC2\xB7 /compact or /clear to continue"},
      {"timeout", "Request timed out", "rows: [primary] Request timed out"},
      {"timeout with a period is not the known text", "Request timed out.", "generic: Request timed out."},
      {"nothing requested", "No response requested.", "hidden"},
      {"nothing requested, one blank more", "No response requested. ", "generic: No response requested. "},
      {"credit", "Credit balance is too low",
       "rows: [primary] Credit balance too low \xC2\xB7 Add funds: " + std::string(ae::kBillingUrl)},
      {"aborted", "API Error: Request was aborted.", "rows: [interrupted]"},
      {"not logged in", "Not logged in \xC2\xB7 Please run /login",
       "rows: [primary] Not logged in \xC2\xB7 Please run /login"},
      {"bad key", "Invalid API key \xC2\xB7 Fix external API key",
       "rows: [primary] Invalid API key \xC2\xB7 Fix external API key"},
      {"overloaded", "Zevo is experiencing high load, please use /model to switch to Zodiro",
       "rows: [primary] We are experiencing high demand for Zevo 4. [secondary] To continue immediately, use /model "
       "to switch to Zodiro and continue coding."},
      {"bare API Error", "API Error", "rows: [primary] API Error: Please wait a moment and try again."},
      {"longer API Error", "API Error: 500 upstream failed", "rows: [primary] API Error: 500 upstream failed"},
      {"provider authentication", "Provider authentication failed \xC2\xB7 check the key",
       "rows: [primary] Provider authentication failed \xC2\xB7 check the key"},
      {"usage limit", "You've hit your limit for today", "usage limit: You've hit your limit for today"},
      {"empty after the analysis block", "<context>\nscratch\n</context>\n", "hidden"},
      {"unclosed analysis block is shown", "<context>\nscratch", "generic: <context>\nscratch"},
      {"no content with blanks", "  (no content)\n", "hidden"},
      {"anything else", "socket closed", "generic: socket closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(ae::render_api_error({c.text})), c.expected) << c.name;
}

// Takes each text through both steps, render_api_error and then the ae renderer, which draws with
// NodeStyles. A usage limit and an interruption share the pending style, so only their text tells
// them apart here.
TEST(ApiErrorRows, StyledLinesPerDisplay) {
  const tavik::messages::NodeStyles styles = tavik::messages::node_styles(tavik::messages::theme_colors());
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, tavik::term::Style>> lines;
  };
  const Case cases[] = {
      {"hidden", "No response requested.", {}},
      {"notice in the error style", "Prompt is too long",
       {{"Context limit reached \xC2\xB7 /compact or /clear to continue", styles.error}}},
      {"advice muted", "Zevo is experiencing high load, please use /model to switch to Zodiro",
       {{"We are experiencing high demand for Zevo 4.", styles.error},
        {"To continue immediately, use /model to switch to Zodiro and continue coding.", styles.muted}}},
      {"interruption", "API Error: Request was aborted.", {{"[interrupted by user]", styles.pending}}},
      {"a usage limit is a headline in the warning style", "You've used 90% of your limit",
       {{"You've used 90% of your limit", styles.pending}}},
      {"plain text line by line, no empty last line", "socket\nclosed\n",
       {{"socket", styles.base}, {"closed", styles.base}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, tavik::term::Style>> got;
    for (const auto& line : ae::render_collapsible_result(ae::render_api_error({c.text}), styles)) {
      // ASSERT rather than EXPECT, since spans[0] on an empty vector is undefined. It leaves the
      // whole test, so the cases after a failing one do not run; the trace names the case it
      // stopped at.
      ASSERT_EQ(line.spans.size(), 1u);
      got.emplace_back(line.spans[0].content, line.spans[0].style);
    }
    EXPECT_EQ(got, c.lines);
  }
}

// Builds the displays by hand to check drawing apart from recognition: the Primary text "Prompt is
// too long" is drawn as given, not exchanged for the context limit notice. The renderer is the one
// in common, which takes RowStyles, not the ae one used above.
TEST(ApiErrorRows, EachNoticeKindDrawsInItsSlot) {
  const tavik::messages::RowStyles s = tavik::testing::distinct_row_styles();
  const std::string hint = "Ctrl+O to expand";
  using K = ae::ApiErrorRowKind;
  struct Case {
    const char* name;
    ae::ApiErrorDisplay display;
    tavik::testing::Rows want;
  };
  // A usage limit is split into lines: the first is the warning headline, the rest are dim.
  // Generic text is split too and loses the carriage return before a line feed. Interrupted and
  // ExpandHint draw fixed words whatever their text, so their cases carry text that must not
  // appear.
  const Case cases[] = {
      {"hidden", ae::Hidden{}, {}},
      {"a headline without detail is one warning row", ae::UsageLimit{"You've hit your limit"},
       {{{"You've hit your limit", s.warning}}}},
      {"a headline with its detail dim", ae::UsageLimit{"You've hit your limit\nresets 3pm\n"},
       {{{"You've hit your limit", s.warning}}, {{"resets 3pm", s.dim}}}},
      {"notice rows in their slots; the interruption and the hint read their own words",
       ae::Rows{{{K::Primary, "Prompt is too long"},
                 {K::Secondary, "advice"},
                 {K::Interrupted, "ignored"},
                 {K::Plain, "plain"},
                 {K::ExpandHint, "ignored too"}}},
       {{{"Prompt is too long", s.error}},
        {{"advice", s.dim}},
        {{"[interrupted by user]", s.warning}},
        {{"plain", s.plain}},
        {{hint, s.dim}}}},
      {"plain text by lines, no empty last row", ae::Generic{"socket\r\nclosed\n"},
       {{{"socket", s.plain}}, {{"closed", s.plain}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tavik::testing::spans_of(tavik::messages::common::render_collapsible_result(c.display, s)), c.want);
  }
}

TEST(ApiErrorRows, RowTextsNameTheInterruption) {
  // The interrupted row has no text of its own, so row_texts has to supply the fixed words;
  // copying the field would give an empty string.
  const ae::Rows rows{{{ae::ApiErrorRowKind::Primary, "a"}, {ae::ApiErrorRowKind::Interrupted, {}}}};
  EXPECT_EQ(ae::row_texts(rows), (std::vector<std::string>{"a", "[interrupted by user]"}));
}

}  // namespace
