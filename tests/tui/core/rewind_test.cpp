// Rewinding to an earlier prompt over real files in a scratch folder: which prompts count, the
// dialog's keys, and that only whole files come back (from the file history, or from the records
// the calls returned) while a file changed since is left alone.
#include "tui/runner/rewind.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/json/json.hpp"
#include "session/file_history.hpp"
#include "session/stored_entry.hpp"
#include "session/paths.hpp"
#include "session/transcript_file.hpp"
#include "session/transcript_load.hpp"

namespace tavik::tui::runner {
namespace {

namespace stdfs = std::filesystem;
using namespace protocol;

Message prompt(std::string uuid, std::string text) {
  UserMessage m;
  m.uuid = std::move(uuid);
  m.message.content.push_back(UserContentBlock(UserTextBlock{std::move(text)}));
  return Message(std::move(m));
}

Message call(std::string id, std::string name, json::Value input) {
  AssistantMessage m;
  m.uuid = "a-" + id;
  AssistantToolUseBlock use;
  use.id = std::move(id);
  use.name = std::move(name);
  use.input = std::move(input);
  m.message.content.push_back(AssistantContentBlock(std::move(use)));
  return Message(std::move(m));
}

Message result(std::string id, bool is_error = false) {
  UserMessage m;
  m.uuid = "r-" + id;
  UserToolResultBlock r{std::move(id), ToolResultContent(std::string("ok")), std::nullopt};
  if (is_error) r.is_error = true;
  m.message.content.push_back(UserContentBlock(std::move(r)));
  return Message(std::move(m));
}

std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class RewindFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() /
            ("tavik-rewind-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "work");
    stdfs::create_directories(root_ / "projects");
  }
  void TearDown() override { stdfs::remove_all(root_); }
  stdfs::path work() const { return root_ / "work"; }
  session::FileHistoryStore store() const {
    return session::FileHistoryStore{root_ / "projects", work(), work().string(), "sess-1"};
  }
  // One prompt ("u1") whose turn rewrote kept.txt (two lines before) and created new.txt, with the
  // file history's snapshot taken before it; the conversation holds the turn's Edit of kept.txt
  // with the record it returned.
  std::vector<Message> rewrite_turn(const session::FileHistoryStore& history) {
    const stdfs::path kept = work() / "kept.txt", created = work() / "new.txt";
    write(kept, "original\nlines\n");
    EXPECT_TRUE(session::file_history::take_snapshot(history, "u1"));
    EXPECT_TRUE(session::file_history::track_file(history, kept, "u1"));
    EXPECT_TRUE(session::file_history::track_file(history, created, "u1"));
    write(kept, "rewritten by the agent\n");
    write(created, "made by the agent\n");
    Message edit = call("e1", "Edit",
                        json::Value{{"file_path", kept.string()}, {"old_string", "original\nlines"},
                                    {"new_string", "rewritten by the agent"}});
    auto& use = *edit.get_if<AssistantMessage>()->message.content.front().get_if<AssistantToolUseBlock>();
    use.status = ToolCallStatus::Completed;
    use.raw_output = json::Value{{"filePath", kept.string()},
                                 {"content", "rewritten by the agent\n"},
                                 {"originalFile", "original\nlines\n"},
                                 {"type", "update"}};
    return {prompt("u1", "rewrite"), std::move(edit), result("e1")};
  }
  stdfs::path root_;
};

// A stored conversation as the file holds it: each row's whole object, linked to the row before.
std::vector<session::StoredEntry> stored_chain(const std::vector<std::pair<std::string, json::Value>>& rows) {
  std::vector<session::StoredEntry> out;
  std::optional<std::string> parent;
  for (const auto& [uuid, content] : rows) {
    session::TranscriptEntry e = session::TranscriptEntry::make(uuid.starts_with("a") ? "assistant" : "user", content);
    e.uuid = uuid;
    e.parent_uuid = parent;
    e.timestamp = "2026-01-01T00:00:00.000Z";
    out.push_back(session::StoredEntry::from_entry(session::stamp_transcript_entry(e)));
    parent = uuid;
  }
  return out;
}

// Each kept row as "uuid<parent", the relinked ones showing their new parent.
std::string links(const std::vector<session::TranscriptEntry>& rows) {
  std::string out;
  for (const auto& r : rows) out += *r.uuid + "<" + r.parent_uuid.value_or("") + " ";
  return out;
}

TEST(RewindStoredConversation, KeepsEveryRowAsStoredAndLinksTheNoteWhereItCuts) {
  const auto user = [](const char* text) { return json::Value{{"message", {{"content", text}, {"role", "user"}}}}; };
  const json::Value answer = {{"iteration", 0},
                              {"message", {{"content", json::Value::array()}, {"role", "assistant"}}}};
  json::Value copy = user("q1");
  copy["isCompactionCopy"] = true;
  copy["isMeta"] = true;
  const auto stored =
      stored_chain({{"u1", user("q1")}, {"a1", answer}, {"u-copy", copy}, {"u2", user("q2")}, {"a2", answer}});
  session::TranscriptEntry note =
      session::TranscriptEntry::make("system", {{"content", "Rewound"}, {"subtype", "local_command"}});
  note.uuid = "s-note";
  note.timestamp = "2026-01-01T00:00:01.000Z";
  struct Case {
    const char* name;
    ConversationCut cut;
    std::string want;
  };
  const Case cases[] = {
      {"before the prompt: the prompt and what followed go", ConversationCut::BeforePrompt, "u1< a1<u1 u-copy<a1 "},
      {"after the prompt: what followed goes, the note follows the prompt", ConversationCut::AfterPrompt,
       "u1< a1<u1 u-copy<a1 u2<u-copy s-note<u2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = cut_stored_conversation(stored, "u2", c.cut, note);
    ASSERT_TRUE(rows);
    EXPECT_EQ(links(*rows), c.want);
    for (const auto& row : *rows) {
      // The parent member of the object agrees with the link; every other member is as stored.
      json::Value object = row.value;
      EXPECT_EQ(object.contains("parentUuid"), row.parent_uuid.has_value()) << *row.uuid;
      if (row.uuid == "u-copy") {
        EXPECT_TRUE(object.value("isCompactionCopy", false));
        EXPECT_TRUE(object.value("isMeta", false));
      }
      for (const auto& original : stored)
        if (original.uuid() == row.uuid && row.parent_uuid == original.to_entry().parent_uuid)
          EXPECT_TRUE(json::strict_equal(object, original.value())) << *row.uuid;
    }
  }
  EXPECT_FALSE(cut_stored_conversation(stored, "u-unknown", ConversationCut::BeforePrompt, std::nullopt));
}

// A stored turn may keep a row between a call and its result (the user's answers to the model's
// question are written ahead of the results): a cut there keeps the result with its call, so the
// conversation the model is sent next never holds a call without its result.
TEST(RewindStoredConversation, ACallKeptKeepsItsResult) {
  const auto user = [](json::Value content) { return json::Value{{"message", {{"content", content}, {"role", "user"}}}}; };
  const json::Value ask = {
      {"iteration", 0},
      {"message",
       {{"content", json::Value::array({{{"type", "tool_use"}, {"id", "q"}, {"name", "AskUserQuestion"},
                                         {"input", json::Value::object()}}})},
        {"role", "assistant"}}}};
  json::Value answers = user("Answered questions:");
  answers["isVisibleInTranscriptOnly"] = true;
  const json::Value results =
      user(json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "q"}, {"content", "blue"}}}));
  const json::Value done = {{"iteration", 1},
                            {"message", {{"content", json::Value::array()}, {"role", "assistant"}}}};
  const auto stored = stored_chain({{"u1", user("pick a colour")},
                                    {"a1", ask},
                                    {"u-ask", answers},
                                    {"u-results", results},
                                    {"a2", done},
                                    {"u2", user("next")}});
  session::TranscriptEntry note =
      session::TranscriptEntry::make("system", {{"content", "Rewound"}, {"subtype", "local_command"}});
  note.uuid = "s-note";
  note.timestamp = "2026-01-01T00:00:01.000Z";
  struct Case {
    const char* name;
    const char* at;
    ConversationCut cut;
    std::string want;
  } cases[] = {
      {"before the row between them", "u-ask", ConversationCut::BeforePrompt, "u1< a1<u1 u-results<a1 "},
      {"after it, the note last", "u-ask", ConversationCut::AfterPrompt,
       "u1< a1<u1 u-ask<a1 u-results<u-ask s-note<u-results "},
      {"a cut after the results takes nothing more", "u2", ConversationCut::BeforePrompt,
       "u1< a1<u1 u-ask<a1 u-results<u-ask a2<u-results "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = cut_stored_conversation(stored, c.at, c.cut, note);
    ASSERT_TRUE(rows);
    EXPECT_EQ(links(*rows), c.want);
    for (const auto& row : *rows)
      EXPECT_EQ(row.value.value("parentUuid", std::string()), row.parent_uuid.value_or("")) << *row.uuid;
  }
}

// A rewind forks the session's file: every row it held stays, and the file then loads as the
// rewound conversation, before the next turn (a session left right after the rewind) and after
// it (the new turn follows the cut); a rewind of a branch that was itself forked works alike. A
// rewind to the first prompt keeps nothing and still holds, the note after a prompt loads with
// it, and no row is written again only to be stamped later (a row the cut links anew is).
TEST_F(RewindFiles, AForkedFileLoadsAsTheRewoundConversationAndKeepsEveryRow) {
  const auto user = [](json::Value content) { return json::Value{{"message", {{"content", content}, {"role", "user"}}}}; };
  const auto answer = [](const char* text) {
    return json::Value{{"iteration", 0},
                       {"message", {{"content", json::Value::array({{{"type", "text"}, {"text", text}}})},
                                    {"role", "assistant"}}}};
  };
  const json::Value ask = {
      {"iteration", 0},
      {"message",
       {{"content", json::Value::array({{{"type", "tool_use"}, {"id", "q"}, {"name", "AskUserQuestion"},
                                         {"input", json::Value::object()}}})},
        {"role", "assistant"}}}};
  json::Value answers = user("Answered questions:");
  answers["isVisibleInTranscriptOnly"] = true;
  const json::Value results =
      user(json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "q"}, {"content", "blue"}}}));
  const std::vector<std::pair<std::string, json::Value>> turns = {
      {"u1", user("pick a colour")}, {"a1", ask},       {"u-ask", answers},        {"u-results", results},
      {"a2", answer("blue it is")},  {"u2", user("q2")}, {"a3", answer("answer two")}};
  const auto projects = store().projects_root;
  const std::string cwd = work().string();
  const auto path = session::transcript_path(projects, cwd, "sess-1");
  // The fork's anchor shows as "fork": its uuid is new at each rewind.
  auto uuids = [](const auto& rows) {
    std::string out;
    for (const auto& r : rows) {
      const std::string uuid(*r.uuid);
      out += (uuid.starts_with("u-rewind-fork-") ? std::string("fork") : uuid) + " ";
    }
    return out;
  };
  auto load = [&] {
    auto loaded = session::read_transcript(path);
    EXPECT_TRUE(loaded.ok() && *loaded);
    return loaded.ok() && *loaded ? (*loaded)->entries : std::vector<session::TranscriptEntry>{};
  };
  struct Case {
    const char* name;
    const char* at;
    ConversationCut cut;
    std::string loads;  // before the next turn: up to the cut's last message
  } cases[] = {
      {"before a prompt", "u2", ConversationCut::BeforePrompt, "u1 a1 u-ask u-results a2 fork "},
      {"after a prompt, the note after it", "u2", ConversationCut::AfterPrompt,
       "u1 a1 u-ask u-results a2 u2 s-note fork "},
      {"before the row between a call and its result, the result kept", "u-ask", ConversationCut::BeforePrompt,
       "u1 a1 u-results fork "},
      {"before the first prompt: nothing is kept", "u1", ConversationCut::BeforePrompt, "fork "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(projects);
    std::vector<session::StoredEntry> stored;
    std::optional<std::string> parent;
    int second = 0;
    for (const auto& [uuid, content] : turns) {
      session::TranscriptEntry e = session::TranscriptEntry::make(uuid.starts_with("a") ? "assistant" : "user", content);
      e.uuid = uuid;
      e.parent_uuid = parent;
      e.timestamp = "2026-01-01T00:00:0" + std::to_string(second++) + ".000Z";
      auto written = session::append_transcript_entry(projects, cwd, "sess-1", e);
      ASSERT_TRUE(written.ok());
      stored.push_back(session::StoredEntry::from_entry(*written));
      parent = uuid;
    }
    const std::string before = read(path);
    session::TranscriptEntry note =
        session::TranscriptEntry::make("system", {{"content", "Rewound"}, {"subtype", "local_command"}});
    note.uuid = "s-note";
    note.timestamp = "2026-01-01T00:01:00.000Z";
    auto fork = fork_stored_conversation(stored, c.at, c.cut,
                                         c.cut == ConversationCut::AfterPrompt ? std::optional(note) : std::nullopt,
                                         "2026-01-01T00:01:00.000Z");
    ASSERT_TRUE(fork);
    for (const auto& line : fork->appended) ASSERT_TRUE(session::append_transcript_entry(projects, cwd, "sess-1", line).ok());
    // Nothing the file held is rewritten: the fork's lines come after it.
    ASSERT_TRUE(read(path).starts_with(before));
    EXPECT_EQ(uuids(load()), c.loads);
    // The loaded rows are the session's conversation as the rewind left it.
    const auto loaded = load();
    ASSERT_EQ(loaded.size(), fork->conversation.size());
    for (std::size_t i = 0; i < loaded.size(); ++i)
      EXPECT_TRUE(json::strict_equal(loaded[i].value, fork->conversation[i].value)) << *loaded[i].uuid;
    // The anchor is the program's own, and holds nothing the model or the transcript would take.
    const json::Value& anchor = loaded.back().value;
    EXPECT_EQ(loaded.back().entry_type, "user");
    EXPECT_TRUE(anchor.value("isMeta", false));
    EXPECT_TRUE(anchor.value("isVisibleInTranscriptOnly", false));
    EXPECT_TRUE(anchor["message"]["content"].empty()) << anchor.dump();
    // A uuid the file holds twice is a row linked anew, never the same row stamped again.
    std::map<std::string, std::string> parent_of;
    std::istringstream lines(read(path));
    for (std::string line; std::getline(lines, line);) {
      const json::Value row = json::Value::parse(line);
      const std::string uuid = row["uuid"].get<std::string>(), parent = row.value("parentUuid", std::string());
      if (auto [at, first] = parent_of.emplace(uuid, parent); !first) {
        EXPECT_NE(at->second, parent) << "written again as it was: " << line;
        at->second = parent;
      }
    }

    // The next turn follows the conversation's last row.
    session::TranscriptEntry next = session::TranscriptEntry::make("user", user("q3"));
    next.uuid = "u3";
    next.parent_uuid = fork->conversation.back().uuid;
    next.timestamp = "2026-01-01T00:02:00.000Z";
    ASSERT_TRUE(session::append_transcript_entry(projects, cwd, "sess-1", next).ok());
    std::string after_turn = uuids(fork->conversation) + "u3 ";
    EXPECT_EQ(uuids(load()), after_turn);

    // Rewound again, to the prompt of the new turn: the branch the first fork left is the one cut.
    auto again_stored = load();
    std::vector<session::StoredEntry> again;
    for (const auto& e : again_stored) again.push_back(session::StoredEntry::from_entry(e));
    auto second_fork = fork_stored_conversation(again, "u3", ConversationCut::BeforePrompt, std::nullopt,
                                                "2026-01-01T00:03:00.000Z");
    ASSERT_TRUE(second_fork);
    for (const auto& line : second_fork->appended)
      ASSERT_TRUE(session::append_transcript_entry(projects, cwd, "sess-1", line).ok());
    EXPECT_EQ(uuids(load()), c.loads + "fork ");
    const std::string bytes = read(path);
    for (const char* kept : {"answer two", "\"u3\"", "\"q3\""}) EXPECT_NE(bytes.find(kept), std::string::npos) << kept;
  }
}

TEST(RewindPoint, OnlyPromptsTheUserTyped) {
  struct Case {
    const char* name;
    Message message;
    bool point;
  } cases[] = {
      {"typed prompt", prompt("u1", "fix it"), true},
      {"empty prompt", prompt("u2", ""), true},
      {"interruption uuid", prompt("u-interrupt-1", "x"), false},
      {"interruption text", prompt("u3", "[Request interrupted by user]"), false},
      {"local command output", prompt("u4", "<local-command-stdout>ok</local-command-stdout>"), false},
      {"tool result", result("t1"), false},
      {"assistant", call("c1", "Read", json::Value::object()), false},
  };
  for (const Case& c : cases) EXPECT_EQ(rewind_point(c.message).has_value(), c.point) << c.name;
  UserMessage meta;
  meta.uuid = "m";
  meta.is_meta = true;
  EXPECT_FALSE(rewind_point(Message(std::move(meta))));
  // The answers to the model's question, kept for whoever reads the transcript.
  UserMessage answers;
  answers.uuid = "u-ask-user-question-1";
  answers.is_visible_in_transcript_only = true;
  answers.message.content.push_back(UserContentBlock(UserTextBlock{"Answered questions:\n- Colour?\n  Answer: blue"}));
  EXPECT_FALSE(rewind_point(Message(std::move(answers))));
  EXPECT_TRUE(is_rewind_command("/checkpoint"));
  EXPECT_FALSE(is_rewind_command("/rewind now"));
}

// A prompt is listed by its whole text, every text block in order, as it was sent: spaces around
// it stay, and only a text of white space alone counts as empty. What the prompt editor gets back
// is that same text.
TEST(RewindDialog, EachPromptIsListedByItsWholeText) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    bool image;
    std::string label;
  } cases[] = {
      {"spaces around the prompt", {"  rename the flag  "}, false, "  rename the flag  "},
      {"two text blocks", {"first part", "  second part"}, false, "first part\n  second part"},
      {"bash input", {"<bash-input>ls -la</bash-input>"}, false, "! ls -la"},
      {"command", {"<command-message>review</command-message>\n<command-args>42</command-args>"}, false,
       "/review 42"},
      {"skill", {"<command-message>pdf</command-message><skill-format>true</skill-format>"}, false, "Skill(pdf)"},
      {"only white space", {" \n\t "}, false, "<empty message>"},
      {"an image alone", {}, true, "<empty message>"},
      {"long text after a short block", {"see", std::string(80, 'y')}, false,
       "see\n" + std::string(67, 'y') + "\u2026"},
  };
  for (const Case& c : cases) {
    UserMessage m;
    m.uuid = "u1";
    std::string joined;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      joined += (i == 0 ? "" : "\n") + c.blocks[i];
      m.message.content.push_back(UserContentBlock(UserTextBlock{c.blocks[i]}));
    }
    if (c.image)
      m.message.content.push_back(
          UserContentBlock(UserImageBlock{json::Value{{"type", "base64"}, {"media_type", "image/png"}, {"data", "AA=="}}}));
    const input::RewindDialogState d = open_rewind_dialog({Message(std::move(m))}, std::nullopt);
    ASSERT_EQ(d.items.size(), 1u) << c.name;
    EXPECT_EQ(d.items[0].label, c.label) << c.name;
    EXPECT_EQ(d.items[0].text, joined) << c.name;
  }
}

TEST(RewindDialog, ListOptionsFeedbackAndApply) {
  std::vector<Message> entries = {prompt("u1", "first prompt"), prompt("u2", std::string(100, 'x'))};
  input::RewindDialogState d = open_rewind_dialog(entries, std::nullopt);
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[1].label, std::string(71, 'x') + "\u2026");
  EXPECT_EQ(d.chosen, 1u);
  EXPECT_EQ(d.options, (std::vector<input::RewindChoice>{input::RewindChoice::Conversation,
                                                        input::RewindChoice::SummarizeFromHere,
                                                        input::RewindChoice::NeverMind}));
  using term::KeyCode;
  input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Up));
  input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Enter));
  EXPECT_EQ(d.phase, input::RewindPhase::Options);
  input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Down));
  for (char32_t c : std::u32string_view(U" keep it ")) input::handle_rewind_key(d, term::KeyEvent::character(c));
  const input::RewindKeyOutcome apply = input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Enter));
  EXPECT_EQ(apply.kind, input::RewindKeyOutcome::Kind::Apply);
  EXPECT_EQ(apply.index, 0u);
  EXPECT_EQ(apply.choice, input::RewindChoice::SummarizeFromHere);
  EXPECT_EQ(apply.feedback.value_or(""), "keep it");
  EXPECT_EQ(d.feedback, " keep it ");
  input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Down));
  EXPECT_EQ(input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Enter)).kind, input::RewindKeyOutcome::Kind::Handled);
  EXPECT_EQ(d.phase, input::RewindPhase::List) << "never mind goes back to the list";
  EXPECT_EQ(input::handle_rewind_key(d, term::KeyEvent::key(KeyCode::Esc)).kind, input::RewindKeyOutcome::Kind::Close);
}

std::string drawn(const input::RewindDialogState& d) {
  term::Buffer buf(term::Rect{0, 0, 80, 20});
  input::render_rewind_dialog(d, buf, buf.area());
  std::string out;
  for (std::uint16_t y = 0; y < 20; ++y) {
    for (std::uint16_t x = 0; x < 80; ++x) out += buf.cell(x, y)->symbol;
    out += "\n";
  }
  return out;
}

// Without a rewind point Enter still offers what can be done at the current prompt; a chosen
// item is named after "Selected: ", and a code restore says what it changes in which files.
TEST(RewindDialog, TheOptionsNameTheChosenPromptAndWhatAChoiceDoes) {
  input::RewindDialogState empty = open_rewind_dialog({}, std::nullopt);
  EXPECT_NE(drawn(empty).find("No messages available to rewind."), std::string::npos) << drawn(empty);
  input::handle_rewind_key(empty, term::KeyEvent::key(term::KeyCode::Enter));
  ASSERT_EQ(empty.phase, input::RewindPhase::Options);
  std::string screen = drawn(empty);
  EXPECT_NE(screen.find("Selected: Current prompt"), std::string::npos) << screen;
  EXPECT_NE(screen.find("> Restore conversation"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Enter apply · Esc back"), std::string::npos) << screen;

  input::RewindItem item;
  item.label = input::rewind_label("<command-message>review</command-message><command-args>42</command-args>");
  item.changed_files = std::vector<std::string>{"/w/src/main.rs", "/w/b.rs", "/w/c.rs"};
  item.lines_added = 12;
  item.lines_removed = 4;
  input::RewindDialogState d = input::new_rewind_dialog({item});
  input::handle_rewind_key(d, term::KeyEvent::key(term::KeyCode::Enter));
  screen = drawn(d);
  EXPECT_NE(screen.find("Selected: /review 42"), std::string::npos) << screen;
  EXPECT_NE(screen.find("The code will be restored +12 -4 in main.rs and 2 other files."), std::string::npos) << screen;
  // The description takes the two rows just above the key hints, the footer on the last inner row.
  std::vector<std::string> rows;
  for (std::size_t at = 0, next; (next = screen.find('\n', at)) != std::string::npos; at = next + 1)
    rows.push_back(screen.substr(at, next - at));
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_NE(rows[16].find("The conversation will be"), std::string::npos) << screen;
  EXPECT_NE(rows[17].find("The code will be restored"), std::string::npos) << screen;
  EXPECT_NE(rows[18].find("Enter apply"), std::string::npos) << screen;
}

// A finished call as the interface keeps it: its status and the tool's own output, no result row.
Message shown_call(std::string id, std::string name, json::Value input, json::Value output) {
  Message row = call(std::move(id), std::move(name), std::move(input));
  auto& use = *row.get_if<AssistantMessage>()->message.content.front().get_if<AssistantToolUseBlock>();
  use.status = ToolCallStatus::Completed;
  use.raw_output = std::move(output);
  return row;
}

// Without a file history each prompt's counts are what a code restore to it would do, from the
// same plan the restore follows: the lines it writes back as added, the lines the files hold now
// as removed. A Write counts its whole file (a file it created goes), a file changed by hand since
// counts nowhere (the restore leaves it), and a call made before a prompt whose result comes after
// it belongs to the earlier prompt.
TEST_F(RewindFiles, EachPromptCountsWhatARestoreToItWouldDo) {
  const stdfs::path a = work() / "a.txt", b = work() / "b.txt", c = work() / "c.txt", d = work() / "d.txt";
  write(a, "one\nTWO\nthree\n");
  write(b, "b1\nb2\n");        // created by the first turn's Write
  write(c, "new c\nmore\n");   // rewritten by the second turn's Write
  write(d, "d by hand\n");     // created by a Write, changed by hand since
  auto written = [](const stdfs::path& file, std::string content, json::Value before) {
    const char* type = before.is_null() ? "create" : "update";
    return json::Value{{"filePath", file.string()},
                       {"content", std::move(content)},
                       {"originalFile", std::move(before)},
                       {"type", type}};
  };
  std::vector<Message> entries = {
      prompt("u1", "one"),
      shown_call("w1", "Write", json::Value{{"file_path", b.string()}, {"content", "b1\nb2\n"}},
                 written(b, "b1\nb2\n", nullptr)),
      shown_call("w2", "Write", json::Value{{"file_path", d.string()}, {"content", "d\n"}},
                 written(d, "d\n", nullptr)),
      shown_call("e1", "Edit", json::Value{{"file_path", a.string()}, {"old_string", "two"}, {"new_string", "TWO"}},
                 written(a, "one\nTWO\nthree\n", "one\ntwo\nthree\n")),
      prompt("u2", "two"),
      result("e1"),
      shown_call("w3", "Write", json::Value{{"file_path", c.string()}, {"content", "new c\nmore\n"}},
                 written(c, "new c\nmore\n", "old c\n")),
      prompt("u3", "three"),
      call("e2", "Edit", json::Value{{"file_path", a.string()}, {"old_string", "gone"}, {"new_string", "never"}}),
      result("e2", /*is_error=*/true),
      prompt("u4", "four"),
  };
  struct Want {
    const char* name;
    std::vector<std::string> files;
    std::size_t added, removed;
  } want[] = {
      {"every file the conversation can put back", {a.string(), b.string(), c.string()}, 3 + 0 + 1, 3 + 2 + 2},
      {"the rewrite after it; the edit whose call came before it belongs to the first", {c.string()}, 1, 2},
  };
  const input::RewindDialogState dialog = open_rewind_dialog(entries, std::nullopt);
  ASSERT_EQ(dialog.items.size(), 4u);
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const input::RewindItem& item = dialog.items[i];
    ASSERT_TRUE(item.changed_files);
    EXPECT_EQ(*item.changed_files, want[i].files);
    EXPECT_EQ(item.lines_added, want[i].added);
    EXPECT_EQ(item.lines_removed, want[i].removed);
  }
  EXPECT_FALSE(dialog.items[2].has_changes()) << "a failed call changes nothing";
  EXPECT_FALSE(dialog.items[3].has_changes()) << "nothing follows the last prompt";
  EXPECT_EQ(dialog.items[2].label, "three");

  // The restore does what the first prompt's counts said.
  const auto restored = rewind_code(entries, 0, std::nullopt, work());
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->restored, 3u);
  EXPECT_EQ(restored->skipped, 1u);
  EXPECT_EQ(read(a), "one\ntwo\nthree\n");
  EXPECT_FALSE(stdfs::exists(b));
  EXPECT_EQ(read(c), "old c\n");
  EXPECT_EQ(read(d), "d by hand\n");
}

// Without a file history what a call changed is read from the record the tool returned, whatever
// the tool is called: its input ("file_path", the fragment an edit replaced) says nothing of the
// whole file. A file goes back to what the earliest call after the prompt found in it while it
// holds what the latest call left there. A record that does not say what the file held, a call
// that returned no record, and a file changed since leave the file as it is.
TEST_F(RewindFiles, WithoutHistoryFilesComeBackFromWhatTheirCallsRecorded) {
  enum class Outcome { Restored, Skipped, Untouched };
  struct Row {
    const char* name;
    const char* tool;
    const char* file;
    std::string now;
    std::vector<json::Value> records;  // one call each, in the order made; null: it returned none
    std::optional<std::string> want;   // none: absent after the restore
    Outcome outcome;
  };
  using J = json::Value;
  const Row rows[] = {
      {"an edit's whole-file record", "Edit", "a.txt", "one TWO\n",
       {J{{"content", "one TWO\n"}, {"originalFile", "one two\n"}, {"oldString", "two"}, {"newString", "TWO"},
          {"type", "update"}}},
       "one two\n", Outcome::Restored},
      {"another tool with such a record", "NotebookEdit", "b.ipynb", "new cells\n",
       {J{{"content", "new cells\n"}, {"originalFile", "cells\n"}}}, "cells\n", Outcome::Restored},
      {"two edits: back before the first, held against the last", "Edit", "c.txt", "v3\n",
       {J{{"content", "v2\n"}, {"originalFile", "v1\n"}}, J{{"content", "v3\n"}, {"originalFile", "v2\n"}}}, "v1\n",
       Outcome::Restored},
      {"created, no earlier content recorded", "Edit", "d.txt", "made\n", {J{{"content", "made\n"}, {"type", "create"}}},
       std::nullopt, Outcome::Restored},
      {"an earlier content of null over an oldString", "Edit", "e.txt", "new\n",
       {J{{"content", "new\n"}, {"originalFile", nullptr}, {"oldString", "old\n"}}}, std::nullopt,
       Outcome::Restored},
      {"only oldString and newString", "Edit", "f.txt", "after\n", {J{{"oldString", "before\n"}, {"newString", "after\n"}}},
       "before\n", Outcome::Restored},
      {"no word of what the file held", "Edit", "g.txt", "x\n", {J{{"content", "x\n"}, {"type", "update"}}}, "x\n",
       Outcome::Skipped},
      {"changed by hand since", "Edit", "h.txt", "b\nby hand\n", {J{{"content", "b\n"}, {"originalFile", "a\n"}}},
       "b\nby hand\n", Outcome::Skipped},
      {"a call that returned no record", "Edit", "i.txt", "kept\n", {J(nullptr)}, "kept\n", Outcome::Untouched},
  };
  std::vector<Message> entries = {prompt("u1", "change things")};
  std::vector<std::string> listed;
  std::size_t restored = 0, skipped = 0;
  for (const Row& row : rows) {
    const stdfs::path file = work() / row.file;
    write(file, row.now);
    for (const J& record : row.records) {
      const std::string id = "t" + std::to_string(entries.size());
      const J input{{"file_path", file.string()}, {"old_string", "x"}, {"new_string", "y"}};
      if (record.is_null()) {
        entries.push_back(call(id, row.tool, input));
        continue;
      }
      J output = record;
      output["filePath"] = file.string();
      entries.push_back(shown_call(id, row.tool, input, output));
    }
    if (row.outcome == Outcome::Restored) listed.push_back(file.string());
    if (row.outcome == Outcome::Restored) ++restored;
    if (row.outcome == Outcome::Skipped) ++skipped;
  }
  std::sort(listed.begin(), listed.end());

  const input::RewindDialogState dialog = open_rewind_dialog(entries, std::nullopt);
  ASSERT_EQ(dialog.items.size(), 1u);
  ASSERT_TRUE(dialog.items[0].changed_files);
  EXPECT_EQ(*dialog.items[0].changed_files, listed) << "the dialog names what the restore puts back";

  const auto result = rewind_code(entries, 0, std::nullopt, work());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->restored, restored);
  EXPECT_EQ(result->skipped, skipped);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stdfs::path file = work() / row.file;
    EXPECT_EQ(stdfs::exists(file), row.want.has_value());
    if (row.want) EXPECT_EQ(read(file), *row.want);
  }
}

// Without a file history each file edited after the prompt is put back only when it holds what
// the agent left in it: one changed by hand since is left alone, and one removed since (by hand
// or by a shell command, perhaps with its directory) stays removed; both count as skipped. A file
// the agent created in a new directory goes, its directory left in place.
TEST_F(RewindFiles, WithoutHistoryOnlyFilesAsTheAgentLeftThemComeBack) {
  auto record = [](const stdfs::path& file, std::string after, json::Value before) {
    const char* type = before.is_null() ? "create" : "update";
    return json::Value{{"filePath", file.string()},
                       {"content", std::move(after)},
                       {"originalFile", std::move(before)},
                       {"type", type}};
  };
  struct Row {
    const char* name;
    stdfs::path file;
    std::optional<std::string> now;  // none: removed since
    json::Value before;              // null: the agent created it
    std::optional<std::string> want;  // none: absent after the restore
    bool restored;
  } rows[] = {
      {"present, as the agent left it", work() / "a.txt", "AGENT\n", "a\n", "a\n", true},
      {"present, changed by hand since", work() / "b.txt", "by hand\n", "b\n", "by hand\n", false},
      {"removed since, its content expected", work() / "c.txt", std::nullopt, "c\n", std::nullopt, false},
      {"created after the prompt and already gone", work() / "d.txt", std::nullopt, nullptr, std::nullopt, false},
      {"created after the prompt in a new nested directory", work() / "new" / "deep" / "e.txt", "AGENT\n", nullptr,
       std::nullopt, true},
      {"removed since with its directory", work() / "old" / "deep" / "f.txt", std::nullopt, "f\n", std::nullopt,
       false},
  };
  std::vector<Message> entries = {prompt("u1", "change things")};
  std::vector<std::string> listed;
  std::size_t restored = 0, skipped = 0;
  for (const Row& row : rows) {
    if (row.now) {
      stdfs::create_directories(row.file.parent_path());
      write(row.file, *row.now);
    }
    const std::string id = "w" + std::to_string(entries.size());
    entries.push_back(shown_call(id, "Write", json::Value{{"file_path", row.file.string()}, {"content", "AGENT\n"}},
                                 record(row.file, "AGENT\n", row.before)));
    if (row.restored) listed.push_back(row.file.string());
    (row.restored ? restored : skipped)++;
  }
  std::sort(listed.begin(), listed.end());

  const input::RewindDialogState dialog = open_rewind_dialog(entries, std::nullopt);
  ASSERT_EQ(dialog.items.size(), 1u);
  ASSERT_TRUE(dialog.items[0].changed_files);
  EXPECT_EQ(*dialog.items[0].changed_files, listed) << "the dialog names what the restore puts back";

  const auto result = rewind_code(entries, 0, std::nullopt, work());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->restored, restored);
  EXPECT_EQ(result->skipped, skipped);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(stdfs::exists(row.file), row.want.has_value());
    if (row.want) EXPECT_EQ(read(row.file), *row.want);
  }
  EXPECT_TRUE(stdfs::is_directory(work() / "new" / "deep"));
  EXPECT_FALSE(stdfs::exists(work() / "old")) << "a removed directory is not brought back";
}

// With the file history the files come back whole: the earlier content, and a file the turn
// created is deleted.
TEST_F(RewindFiles, WithHistoryWholeFilesComeBackAndCreatedFilesGo) {
  const stdfs::path kept = work() / "kept.txt", created = work() / "new.txt";
  const session::FileHistoryStore history = store();
  std::vector<Message> entries = rewrite_turn(history);
  const input::RewindDialogState d = open_rewind_dialog(entries, history);
  ASSERT_EQ(d.items.size(), 1u);
  ASSERT_TRUE(d.items[0].has_changes());
  EXPECT_EQ(d.options.front(), input::RewindChoice::CodeAndConversation);

  const auto restored = rewind_code(entries, 0, history, work());
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->restored, 2u);
  EXPECT_EQ(read(kept), "original\nlines\n");
  EXPECT_FALSE(stdfs::exists(created));

  // The history removed: the conversation is all there is; its Edit's record puts the file back.
  stdfs::remove_all(root_ / "projects");
  write(kept, "rewritten by the agent\n");
  const auto again = rewind_code(entries, 0, history, work());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->restored, 1u);
  EXPECT_EQ(read(kept), "original\nlines\n");
}

// The dialog takes the file history's own account of a prompt where it holds a snapshot, the
// conversation's estimate where it does not; both are read once, as it opens.
TEST_F(RewindFiles, TheHistorysAccountStandsInForTheConversationsEstimate) {
  const session::FileHistoryStore history = store();
  std::vector<Message> entries = rewrite_turn(history);
  entries.push_back(prompt("u2", "nothing more"));
  ASSERT_EQ(rewind_point_ids(entries), (std::vector<std::string>{"u1", "u2"}));
  const RewindPreviews previews = file_history_previews(history, rewind_point_ids(entries));
  ASSERT_EQ(previews.size(), 2u);
  ASSERT_TRUE(previews[0]);
  EXPECT_FALSE(previews[1]) << "no snapshot was taken for the second prompt";

  const input::RewindDialogState estimate = open_rewind_dialog(entries, std::nullopt);
  ASSERT_EQ(estimate.items.size(), 2u);
  ASSERT_TRUE(estimate.items[0].has_changes());
  EXPECT_EQ(estimate.items[0].changed_files->size(), 1u);  // the conversation knows of the Edit alone

  const input::RewindDialogState dialog = open_rewind_dialog(entries, history);
  ASSERT_EQ(dialog.items.size(), 2u);
  ASSERT_TRUE(dialog.items[0].changed_files);
  EXPECT_EQ(*dialog.items[0].changed_files, previews[0]->changed_files);
  EXPECT_EQ(dialog.items[0].changed_files->size(), 2u);
  EXPECT_EQ(dialog.items[0].lines_added, 2u);    // what the files held before the prompt
  EXPECT_EQ(dialog.items[0].lines_removed, 2u);  // what they hold now
  EXPECT_FALSE(dialog.items[1].has_changes());
  EXPECT_EQ(dialog.options, input::restore_options(false)) << "the last prompt changed nothing";

  // The first prompt last: its choices are those of the history's account from the start.
  entries.pop_back();
  const input::RewindDialogState first = open_rewind_dialog(entries, history);
  EXPECT_EQ(first.options, input::restore_options(true));
  EXPECT_EQ(first.items[0].changed_files, dialog.items[0].changed_files);
}

}  // namespace
}  // namespace tavik::tui::runner
