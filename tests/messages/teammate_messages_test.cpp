// What a teammate's message shows in the lead's transcript: the tags taken apart, each message
// mapped to a protocol summary, a plain message or nothing, and the lines those make.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/teammate_messages.hpp"
#include "messages/user_text.hpp"
#include "support/messages/row_spans.hpp"
#include "support/term/line_text.hpp"

namespace tavik::messages {
namespace {

using namespace teammate_messages;

// Each slot gets its own colour index, so a line that takes a neighbouring slot's style fails the
// comparison.
NodeStyles styles() {
  NodeStyles s;
  s.base = term::fg(term::Color::indexed(1));
  s.muted = term::fg(term::Color::indexed(2));
  s.error = term::fg(term::Color::indexed(3));
  s.pending = term::fg(term::Color::indexed(4));
  s.name = term::fg(term::Color::indexed(5));
  return s;
}

using testing::line_text;
using testing::line_texts;

// The sender is fixed as bob with a colour, while the JSON in the cases often names someone else.
// That shows which name a line uses: a plan request from amy prints amy, but an idle notice from x
// still begins with @bob.
TeammateMessageBlock block(std::string content, std::optional<std::string> summary = std::nullopt) {
  return {"bob", std::move(content), std::string("blue"), std::move(summary)};
}

// The one line a display makes, or "" for a plain message (checked apart) and "-" for nothing.
std::string summary_line(const std::optional<TeammateMessageDisplay>& display) {
  // An empty optional means the message is dropped on purpose, which the tables must tell apart
  // from a plain message.
  if (!display) return "-";
  // Plain is answered before any line is made, since it would draw a heading and so could not be
  // told from a summary by its text.
  if (std::holds_alternative<Plain>(*display)) return "";
  const auto lines = teammate_message_lines({*display}, styles());
  // ASSERT_EQ needs a function returning void, so this check cannot stop the helper; the next line
  // therefore has to cope with an empty list itself.
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? std::string() : line_text(lines.front());
}

// Covers the three outcomes of display_for_block: a summary line, a plain message, or nothing. A
// JSON object that lacks a member its type requires falls back to plain, so its text still reaches
// the reader instead of vanishing.
TEST(TeammateMessageDisplays, ProtocolMessagesBecomeSummariesOrNothing) {
  struct Case {
    const char* name;
    TeammateMessageBlock in;
    std::string line;  // "" plain, "-" not shown
  };
  // The whole content must be one JSON object, with white space around it allowed but not other
  // text, and the type is matched by exact case. Only a boolean true approves a plan:
  // "approved":"true" is a rejection, with the default advice when there is no feedback. For an
  // idle notice the tag's summary attribute wins even when empty; otherwise the JSON gives "bob
  // idle · waiting", with "agent" standing in for a missing from.
  const Case cases[] = {
      {"chat text", block("hello there"), ""},
      {"json without type", block(R"({"from":"lead"})"), ""},
      {"type not a string", block(R"({"type":7})"), ""},
      {"text after the object", block(R"({"type":"shutdown_approved"} x)"), ""},
      {"type letter case", block(R"({"type":"Shutdown_Approved"})"), ""},
      {"shutdown approved hidden", block(R"({"type":"shutdown_approved"})"), "-"},
      {"terminated hidden", block(R"( {"type":"teammate_terminated","message":"bye"} )"), "-"},
      {"plan request", block(R"({"type":"plan_approval_request","from":"amy"})"), "[Plan Approval Request from amy]"},
      {"plan request without from", block(R"({"type":"plan_approval_request","planContent":"p"})"), ""},
      {"plan approved, feedback not shown", block(R"({"type":"plan_approval_response","approved":true,"feedback":"f"})"),
       "[Plan Approved] You can now proceed with implementation"},
      {"plan rejected with feedback", block(R"({"type":"plan_approval_response","approved":false,"feedback":"more tests"})"),
       "[Plan Rejected] more tests"},
      {"approved given as a string", block(R"({"type":"plan_approval_response","approved":"true"})"),
       "[Plan Rejected] Please revise your plan"},
      {"shutdown request", block(R"({"type":"shutdown_request","from":"team-lead"})"),
       "[Shutdown Request from team-lead]"},
      {"shutdown request with reason", block(R"({"type":"shutdown_request","from":"team-lead","reason":"done"})"),
       "[Shutdown Request from team-lead] done"},
      {"shutdown request without from", block(R"({"type":"shutdown_request"})"), ""},
      {"shutdown rejected without reason", block(R"({"type":"shutdown_rejected","from":"bob"})"),
       "[Shutdown Rejected] bob: "},
      {"task assigned", block(R"({"type":"task_assignment","taskId":"3","assignedBy":"lead","subject":"Fix it"})"),
       "[Task Assigned] #3 - Fix it"},
      {"task assigned without assignedBy", block(R"({"type":"task_assignment","taskId":"3","subject":"Fix it"})"), ""},
      {"idle, summary attribute wins", block(R"({"type":"idle_notification","from":"x","summary":"y"})", "resting"),
       "@bob\u276F resting"},
      {"idle, empty summary attribute", block(R"({"type":"idle_notification","from":"x"})", ""), "@bob\u276F "},
      {"idle, from and summary", block(R"({"type":"idle_notification","from":"bob","summary":"waiting"})"),
       "@bob\u276F bob idle \u00B7 waiting"},
      {"idle, nothing", block(R"({"type":"idle_notification"})"), "@bob\u276F agent idle"},
      {"idle, empty summary keeps the dot", block(R"({"type":"idle_notification","summary":""})"),
       "@bob\u276F agent idle \u00B7 "},
      {"task completed", block(R"({"type":"task_completed","taskId":"7"})"), "@bob\u276F \u2713 Completed task #7"},
      {"task completed with subject", block(R"({"type":"task_completed","taskId":"7","taskSubject":"fix"})"),
       "@bob\u276F \u2713 Completed task #7 (fix)"},
      {"task completed without id", block(R"({"type":"task_completed","taskSubject":"fix"})"), ""},
  };
  for (const Case& c : cases) {
    // The case name is streamed into the failure message, and as EXPECT_EQ does not stop the loop
    // one run reports every case that fails.
    EXPECT_EQ(summary_line(display_for_block(c.in, false)), c.line) << c.name;
  }
}

TEST(TeammateMessageDisplays, PlainMessagesKeepTheirTextAndShowItOnlyInTheTranscriptView) {
  const auto s = styles();
  // The type is a number, so this is valid JSON but no protocol message. It must come through as
  // plain text, braces included.
  const TeammateMessageBlock json_text = block(R"({"type":7})", "odd");
  const auto display = display_for_block(json_text, true);
  // The optional is tested before the variant inside it is read, because dereferencing an empty
  // one is undefined. Stopping here also keeps std::get below from throwing.
  ASSERT_TRUE(display && std::holds_alternative<Plain>(*display));
  EXPECT_EQ(std::get<Plain>(*display).message,
            (TeammateMessageContentDisplay{"bob", std::string("blue"), R"({"type":7})", std::string("odd"), true}));

  // Outside the transcript view: the heading and its summary only, coloured as the sender is.
  const auto brief = teammate_message_lines({*display_for_block(block("line one\r\nline two\n", "two lines"), false)}, s);
  // The summary goes on the heading line and the two lines of the text are left out, since the
  // second argument of display_for_block was false.
  ASSERT_EQ(line_texts(brief), (std::vector<std::string>{"@bob\u276F two lines"}));
  // The sender's "blue" is not itself turned into a style; having a colour selects the name slot.
  EXPECT_EQ(brief[0].spans[0].style, s.name);
  // In it: each line of the text, indented by two spaces, under the heading.
  const auto full = teammate_message_lines({*display_for_block(block("line one\r\nline two\n"), true)}, s);
  // The carriage return is dropped with its line feed, and the line feed that ends the text makes
  // no empty third line.
  EXPECT_EQ(line_texts(full), (std::vector<std::string>{"@bob\u276F", "  line one", "  line two"}));
  EXPECT_EQ(full[1].spans[0].style, s.base);
  // A sender without a colour gets the ordinary style.
  const auto uncoloured = teammate_message_lines({*display_for_block({"amy", "hi", std::nullopt, std::nullopt}, false)}, s);
  // The sender here has no colour, so the heading falls back to the base slot instead of the name
  // slot used for bob above.
  EXPECT_EQ(uncoloured[0].spans[0].style, s.base);
  // Summaries carry the style of their kind.
  const auto kinds = teammate_message_lines(
      {*display_for_block(block(R"({"type":"plan_approval_request","from":"amy"})"), false),
       *display_for_block(block(R"({"type":"shutdown_request","from":"amy"})"), false),
       *display_for_block(block(R"({"type":"task_assignment","taskId":"1","assignedBy":"a","subject":"s"})"), false),
       *display_for_block(block(R"({"type":"task_completed","taskId":"1"})"), false),
       *display_for_block(block(R"({"type":"idle_notification"})"), false)},
      s);
  // The checks below index five lines, so the count has to hold first. One line for each message
  // also shows that the order of the displays is kept.
  ASSERT_EQ(kinds.size(), 5u);
  EXPECT_EQ(kinds[0].spans[0].style, s.name);
  EXPECT_EQ(kinds[1].spans[0].style, s.muted);
  EXPECT_EQ(kinds[2].spans[0].style, s.base);
  EXPECT_EQ(kinds[3].spans[0].style, s.name);
  // An idle line has more than one span, and the muted style is expected on the second; the other
  // four kinds are checked on their first span.
  EXPECT_EQ(kinds[4].spans[1].style, s.muted);
}

// The lead is asked to approve a teammate's plan: the request's rows carry the plan whole under
// its summary, in every view, and the file it names.
TEST(TeammateMessageDisplays, APlanRequestShowsItsPlanUnderItsSummary) {
  const auto s = styles();
  struct Case {
    const char* name;
    std::string json;
    // Every line the display makes, the summary first. Body lines carry their two-space indent,
    // even when the plan's own line is blank.
    std::vector<std::string> lines;
  };
  // The raw strings keep \r\n as JSON escapes, so the JSON reader turns them into line ends. "1.
  // Cache\r\n\n2. Cap it\n" then gives three body lines, the middle one just the indent. A plan
  // that is not a string is passed over without losing the file line, and a verdict ignores
  // planContent entirely.
  const Case cases[] = {
      {"plan and file",
       R"({"type":"plan_approval_request","from":"amy","planContent":"1. Cache\r\n\n2. Cap it\n",)"
       R"("planFilePath":"<inline-plan>","requestId":"r1"})",
       {"[Plan Approval Request from amy]", "  1. Cache", "  ", "  2. Cap it", "  Plan file: <inline-plan>"}},
      {"no file named", R"({"type":"plan_approval_request","from":"amy","planContent":"one step"})",
       {"[Plan Approval Request from amy]", "  one step"}},
      {"plan not a string",
       R"({"type":"plan_approval_request","from":"amy","planContent":7,"planFilePath":"p.md"})",
       {"[Plan Approval Request from amy]", "  Plan file: p.md"}},
      {"a verdict has no body", R"({"type":"plan_approval_response","approved":true,"planContent":"x"})",
       {"[Plan Approved] You can now proceed with implementation"}},
  };
  for (const Case& c : cases) {
    // Unlike a plain message, a plan request must look the same in both views, so both runs are
    // held to the same expected lines.
    for (bool transcript : {false, true}) {
      const auto display = display_for_block(block(c.json), transcript);
      ASSERT_TRUE(display) << c.name;
      EXPECT_EQ(line_texts(teammate_message_lines({*display}, s)), c.lines) << c.name << " " << transcript;
    }
  }
  // The first case is the one with all three kinds of line: the summary at 0, the plan from 1 to 3
  // and the file at 4. The three style checks below rely on those positions.
  const auto lines = teammate_message_lines({*display_for_block(block(cases[0].json), false)}, s);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].spans[0].style, s.name);
  EXPECT_EQ(lines[1].spans[0].style, s.base);
  EXPECT_EQ(lines[4].spans[0].style, s.muted);
}

TEST(TeammateMessageDisplays, PlanApprovalSummaryPrefersTheRequest) {
  // Both arguments are present here, and the approved response leaves no trace: a request wins
  // whatever the response says.
  EXPECT_EQ(plan_approval_summary(std::string("amy"), PlanApprovalResponse{true, std::nullopt}),
            "[Plan Approval Request from amy]");
  EXPECT_EQ(plan_approval_summary(std::nullopt, PlanApprovalResponse{false, std::string("no")}), "[Plan Rejected] no");
  // With neither a request nor a response there is no summary, which is an empty optional and not
  // an empty string.
  EXPECT_EQ(plan_approval_summary(std::nullopt, std::nullopt), std::nullopt);
}

// parse_teammate_messages returns the elements in the order of the text. A bad element can be
// skipped and reading goes on, but an unclosed one ends the parse, with the elements already read
// kept.
TEST(TeammateMessageTags, ElementsAreTakenApartInOrder) {
  using user_text::parse_teammate_messages;
  struct Case {
    const char* name;
    std::string text;
    std::vector<TeammateMessageBlock> tags;
  };
  // A missing teammate_id drops the element, while an empty one is kept as an empty sender. The
  // name must be followed by a space, so a bare <teammate-message> yields nothing. Entities are
  // decoded once: &amp;lt; becomes &lt; and stays so, where a second pass would turn it into < and
  // change what the sender wrote.
  const Case cases[] = {
      {"trimmed body, no summary", "<teammate-message teammate_id=\"researcher\" color=\"blue\">  Done  </teammate-message>",
       {{"researcher", "Done", std::string("blue"), std::nullopt}}},
      {"two elements, text around ignored",
       "intro <teammate-message teammate_id=\"a\">1</teammate-message> mid <teammate-message teammate_id=\"b\" "
       "summary=\"s\">2</teammate-message> end",
       {{"a", "1", std::nullopt, std::nullopt}, {"b", "2", std::nullopt, std::string("s")}}},
      {"no sender skipped, next read",
       "<teammate-message color=\"red\">x</teammate-message><teammate-message teammate_id=\"c\">y</teammate-message>",
       {{"c", "y", std::nullopt, std::nullopt}}},
      {"empty sender", "<teammate-message teammate_id=\"\">x</teammate-message>", {{"", "x", std::nullopt, std::nullopt}}},
      {"unclosed element ends the parse",
       "<teammate-message teammate_id=\"a\">1</teammate-message><teammate-message teammate_id=\"b\">2",
       {{"a", "1", std::nullopt, std::nullopt}}},
      {"no space after the name", "<teammate-message>x</teammate-message>", {}},
      {"empty body", "<teammate-message teammate_id=\"a\"></teammate-message>", {{"a", "", std::nullopt, std::nullopt}}},
      // A longer attribute name that ends in "color" is not the colour.
      {"bgcolor is not color", "<teammate-message teammate_id=\"a\" bgcolor=\"red\" color=\"blue\">x</teammate-message>",
       {{"a", "x", std::string("blue"), std::nullopt}}},
      // What the mailbox writer escaped reads back as the sender wrote it.
      {"escaped text read back",
       "<teammate-message teammate_id=\"a&amp;b\" summary=\"say &quot;hi&quot;\">"
       "{\"type\":\"x\",\"text\":\"1 &lt; 2 &amp;&amp; &amp;lt;\"}</teammate-message>",
       {{"a&b", "{\"type\":\"x\",\"text\":\"1 < 2 && &lt;\"}", std::nullopt, std::string("say \"hi\"")}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_teammate_messages(c.text), c.tags) << c.name;
}

// Follows a message text through the whole path: classify_user_text recognises it as Teammate, and
// render_plan_message then draws the rows.
TEST(TeammateMessageTags, AUserTextOfMessagesDrawsTheirRows) {
  using namespace user_text;
  // The opening sentence lies outside any element and is not drawn. Of the three messages one has
  // a summary line, one is hidden and one is plain, so a single text covers each outcome.
  const std::string text =
      "You have received the following message(s) from your teammate(s).\n\n"
      "<teammate-message teammate_id=\"team-lead\">{\"type\":\"shutdown_request\",\"from\":\"team-lead\"}"
      "</teammate-message>\n"
      "<teammate-message teammate_id=\"bob\" color=\"blue\">{\"type\":\"shutdown_approved\"}</teammate-message>\n"
      "<teammate-message teammate_id=\"bob\" summary=\"the answer\">It is 42.</teammate-message>";
  for (bool transcript : {false, true}) {
    UserTextInput in;
    in.text = text;
    in.is_transcript_mode = transcript;
    const auto kind = classify_user_text(in);
    // The variant has to hold Teammate before it is drawn; for any other kind the lines compared
    // below would say nothing about teammate messages.
    ASSERT_TRUE(std::holds_alternative<Teammate>(kind));
    // The shutdown approval has no entry here: a hidden message leaves no blank row between its
    // neighbours.
    std::vector<std::string> expected = {"[Shutdown Request from team-lead]", "@bob\u276F the answer"};
    // Only the plain message grows in transcript mode; the shutdown request stays a single line.
    if (transcript) expected.push_back("  It is 42.");
    EXPECT_EQ(line_texts(render_plan_message(kind, styles())), expected) << transcript;
  }
}

// A teammate's inbox shown as one attachment: which messages get an entry, with which record, and
// the unindented lines the line renderer makes of them.
TEST(TeammateMailboxEntries, EachMessageBecomesItsRecordOrNothing) {
  // Sender and colour are fixed so that a case shows only its JSON. Where a record lacks
  // assignedBy, the sender amy takes its place in the expected line.
  auto mail = [](std::string text) { return MailboxMessage{"amy", std::move(text), std::string("red"), std::nullopt}; };
  struct Case {
    const char* name;
    MailboxMessage in;
    std::vector<std::string> lines;  // empty: no entry
  };
  // The rules differ from those for tagged messages above. An idle notice gets no entry, and a
  // task assignment keeps its record even with no members, giving "# (from amy)". A plan verdict
  // without approved, or with it as the string "true", counts as rejected. A plan request still
  // needs from and is plain without it. Unlike the tagged form, plan lines here have no indent.
  const Case cases[] = {
      {"chat text", {"amy", "see the log", std::nullopt, std::string("log")}, {"@amy\u276F log"}},
      {"idle notice hidden here", mail(R"({"type":"idle_notification","from":"amy"})"), {}},
      {"shutdown approval hidden", mail(R"({"type":"shutdown_approved"})"), {}},
      {"terminated hidden", mail(R"({"type":"teammate_terminated"})"), {}},
      {"task with no members", mail(R"({"type":"task_assignment"})"), {"\u25CF Task assigned: # (from amy)"}},
      {"task in full",
       mail(R"({"type":"task_assignment","taskId":"3","assignedBy":"lead","subject":"fix it"})"),
       {"\u25CF Task assigned: #3 - fix it (from lead)"}},
      {"task with an empty subject",
       mail(R"({"type":"task_assignment","taskId":"3","subject":""})"),
       {"\u25CF Task assigned: #3 (from amy)"}},
      {"plan approved, feedback not shown",
       mail(R"({"type":"plan_approval_response","approved":true,"feedback":"nice"})"),
       {"\u2713 Plan Approved by amy",
        "You can now proceed with implementation. Your plan mode restrictions have been lifted."}},
      {"plan rejected without feedback",
       mail(R"({"type":"plan_approval_response","approved":"true"})"),
       {"\u2717 Plan Rejected by amy", "Please revise your plan based on the feedback and call ExitPlanMode again."}},
      {"plan rejected with feedback",
       mail(R"({"type":"plan_approval_response","feedback":"too big"})"),
       {"\u2717 Plan Rejected by amy", "Feedback: too big",
        "Please revise your plan based on the feedback and call ExitPlanMode again."}},
      {"plan request",
       mail(R"({"type":"plan_approval_request","from":"bob","planContent":"1. a\n2. b","planFilePath":"p.md"})"),
       {"Plan Approval Request from bob", "1. a", "2. b", "Plan file: p.md"}},
      {"plan request without from is plain", mail(R"({"type":"plan_approval_request"})"), {"@amy\u276F"}},
      {"shutdown request as its text",
       mail(R"({"type":"shutdown_request","from":"lead","reason":"done"})"),
       {"@amy\u276F"}},
  };
  for (const Case& c : cases) {
    // The second argument is the bullet that opens a task line. The third is the transcript flag;
    // while it is false a plain entry, such as the shutdown request, shows only its heading.
    const auto entries = mailbox_entries({c.in}, "\u25CF", false);
    EXPECT_EQ(line_texts(mailbox_message_lines(entries, styles())), c.lines) << c.name;
  }
  // The shutdown text replaces the message in a plain entry, shown under the sender in transcript mode.
  const auto shutdown = mailbox_entries(
      {mail(R"({"type":"shutdown_request","from":"lead","reason":"done"})"), mail("plain words")}, "*", true);
  // Both entries must exist before the first is taken out by index.
  ASSERT_EQ(shutdown.size(), 2u);
  // std::get throws if the shutdown request became any record other than Plain, so this line is
  // itself a check.
  const auto& plain = std::get<mailbox::Plain>(shutdown[0]).message;
  EXPECT_EQ(plain.display_name, "amy");
  EXPECT_EQ(plain.content, "[Shutdown Request from lead] done");
  // Replacing the content must leave the sender's colour as it was, since it decides the heading's
  // style.
  EXPECT_EQ(plain.ink_color, std::optional<std::string>("red"));
  EXPECT_EQ(
      line_texts(mailbox_message_lines(shutdown, styles())),
      (std::vector<std::string>{"@amy\u276F", "  [Shutdown Request from lead] done", "@amy\u276F", "  plain words"}));
  EXPECT_TRUE(mailbox_entries({}, "*", false).empty());
}

TEST(TeammateMailboxEntries, LinesTakeTheirStyles) {
  const NodeStyles s = styles();
  // The messages are chosen to yield several lines each. The rejected plan takes the first three
  // expected styles: error for the verdict, base for the feedback, muted for the advice. The plan
  // request follows with name, base and muted, though it names no file, and the task closes with
  // base.
  const auto entries = mailbox_entries(
      {{"amy", R"({"type":"plan_approval_response","feedback":"no"})", std::nullopt, std::nullopt},
       {"amy", R"({"type":"plan_approval_request","from":"bob","planContent":"step"})", std::nullopt, std::nullopt},
       {"amy", R"({"type":"task_assignment","taskId":"1"})", std::nullopt, std::nullopt}},
      "*", false);
  std::vector<term::Style> got;
  for (const auto& l : mailbox_message_lines(entries, s)) {
    // Only the first span's style is collected, which speaks for the whole line just as long as
    // the line has one span.
    ASSERT_EQ(l.spans.size(), 1u);
    got.push_back(l.spans[0].style);
  }
  EXPECT_EQ(got, (std::vector<term::Style>{s.error, s.base, s.muted, s.name, s.base, s.muted, s.base}));
}

TEST(PlainTeammateRows, HeaderWithSummaryThenTheLinesInTranscriptMode) {
  const RowStyles s = testing::distinct_row_styles();
  // The summary beside the heading is expected with a default style and not with one of the
  // RowStyles slots, so it needs a value of its own.
  const term::Style unstyled{};
  struct Case {
    const char* name;
    TeammateMessageContentDisplay message;
    testing::Rows want;
  };
  // The space before the summary belongs to the summary's span: "@alice❯" and " status" are
  // compared separately. Without a summary the row ends at the arrow, with no trailing space. The
  // last case has a text, "x", that must not appear, because its transcript flag is false.
  const Case cases[] = {
      {"no colour, a summary, outside the transcript",
       {"alice", std::nullopt, "line one\nline two", std::string("status"), false},
       {{{"@alice\u276f", s.plain}, {" status", unstyled}}}},
      {"in transcript mode the lines follow, indented",
       {"alice", std::nullopt, "line one\r\nline two\n", std::nullopt, true},
       {{{"@alice\u276f", s.plain}}, {{"  line one", s.plain}}, {{"  line two", s.plain}}}},
      {"a teammate with a colour is named in the accent", {"bob", std::string("red"), "x", std::nullopt, false},
       {{{"@bob\u276f", s.accent}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::spans_of(common::render_plain_teammate_rows(c.message, s)), c.want);
  }
}

}  // namespace
}  // namespace tavik::messages
