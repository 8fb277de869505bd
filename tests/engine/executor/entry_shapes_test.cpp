// The shape of a stored entry read straight from its text must be what converting the entry
// gives: the same entries become messages, with the same calls and results. A long session just
// loaded, whose older entries are read that way, must give what converting it whole gives.
#include "engine/executor/entry_shapes.hpp"

#include <gtest/gtest.h>

#include "engine-core/context/outbound_compaction.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/title/session_title_text.hpp"
#include "engine/executor/conversation_cache.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "platform/json/member_parse.hpp"

namespace {

namespace api = tavik::api;
namespace session = tavik::session;
namespace json = tavik::json;
namespace ex = tavik::engine::executor;
namespace cp = tavik::engine::context_prune;

// A message's calls (assistant) or results (user), as the shape holds them.
std::string blocks_of(const api::ModelMessage& message) {
  // A call in a user message, or a result in an assistant one, adds nothing here, so such a
  // message reads the same as one that holds only text.
  std::string out;
  for (const auto& block : message.content) {
    if (message.role == api::ModelRole::Assistant) {
      if (const auto* use = std::get_if<api::block::ToolUse>(&block)) out += "call " + use->id + " " + use->name + ";";
    } else if (const auto* result = std::get_if<api::block::ToolResult>(&block)) {
      out += "result " + result->tool_use_id + (result->is_error ? " failed;" : " ok;");
    }
  }
  return out;
}

// Writes the same words as the overload above, so that a message and a shape can be compared as
// strings. A shape's block has one id for both uses: in an assistant message it is the call's own,
// in a user message it is that of the call the result answers.
std::string blocks_of(const ex::EntryShapes& shapes, const ex::ShapeMessage& message) {
  std::string out;
  for (const auto& block : shapes.blocks_of(message)) {
    if (message.role == ex::ShapeRole::Assistant) {
      out += "call " + std::string(block.id) + " " + std::string(block.name) + ";";
    } else {
      out += "result " + std::string(block.id) + (block.is_error ? " failed;" : " ok;");
    }
  }
  return out;
}

// What converting the entry gives, and what reading its shape gives, in the same words.
std::string converted(std::string_view kind, const std::string& text) {
  // Three outcomes stay apart: text that does not parse, an entry that gives no message, and a
  // message without calls or results, which leaves the bare role, as in "user: ".
  auto value = json::parse(text);
  if (!value) return "not JSON";
  auto message = ex::entry_to_message(kind, *value);
  if (!message) return "none";
  return std::string(message->role == api::ModelRole::User ? "user: " : "assistant: ") + blocks_of(*message);
}

// Whether converting the entry gives a message holding text of its own, as its shape must tell.
std::string text_mark(bool texts) { return texts ? " (text)" : ""; }

// Looks only at the message's own blocks. A text block beside a result sets the mark, while text
// inside a result's content does not, since the loop never goes down into a result.
std::string converted_with_text(std::string_view kind, const std::string& text) {
  auto value = json::parse(text);
  if (!value) return "not JSON";
  auto message = ex::entry_to_message(kind, *value);
  if (!message) return "none";
  bool texts = false;
  for (const auto& block : message->content) texts = texts || std::holds_alternative<api::block::Text>(block);
  return converted(kind, text) + text_mark(texts);
}

// Takes the shapes of at most one entry. Both callers number that entry 7, so the check on
// messages[0].entry shows that the number passed in is kept, and not the position in the list,
// which would be 0. The text mark is left off unless asked for, because the rows' expected strings
// do not carry it.
std::string shape_text(const ex::EntryShapes& shapes, bool with_text = false) {
  if (shapes.size() == 0) return "none";
  EXPECT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes.messages[0].entry, 7u);
  const auto& message = shapes.messages[0];
  return std::string(message.role == ex::ShapeRole::User ? "user: " : "assistant: ") + blocks_of(shapes, message) +
         (with_text ? text_mark(message.texts) : "");
}

// Reads the shape straight from the raw text with no parse before it. Unlike the other two paths
// it has no outcome for text that is not JSON, so the rows fed to it must be well formed.
std::string shaped(std::string_view kind, const std::string& text, bool with_text = false) {
  ex::EntryShapes shapes;
  ex::read_entry_shape(kind, text, 7, shapes);
  return shape_text(shapes, with_text);
}

// The shape as the store reads it while it checks the line.
std::string shaped_while_checked(std::string_view kind, const std::string& text, bool with_text = false) {
  // The reader is handed to read_string_members and gathers the shape during that one pass over
  // the line. The order is start, read, finish. The kind is given only to finish, after the whole
  // line has gone by.
  ex::EntryShapes shapes;
  session::EntryShapeReader reader;
  constexpr std::string_view kKeys[] = {"type", "uuid"};
  json::StringMember members[std::size(kKeys)];
  reader.start(shapes);
  auto checked = json::read_string_members(text, kKeys, members, reader);
  // Leaves before finish, so what was gathered from a line that failed the check never becomes a
  // shape.
  if (!checked) return "not JSON";
  // The return value of finish tells whether a shape was added. When it is false, nothing may have
  // been left behind in shapes.
  if (!reader.finish(kind, 7, shapes)) EXPECT_EQ(shapes.size(), 0u);
  return shape_text(shapes, with_text);
}

// The pointers refer to string literals. The text is a std::string because the escape rows further
// down are put together at run time.
struct Row {
  const char* name;
  const char* kind;
  std::string text;
  const char* expected;  // what both give
};

// In expected, "none" means that the entry gives no message at all, while a bare role means a
// message with no calls or results to list, such as a prompt or an image. A call needs both an id
// and a name that are not empty, a result needs an id, and blocks lacking them are dropped one by
// one: the message goes only when nothing is left in it. modelContent takes the place of the
// message's content only when queuedCommand is true.
std::vector<Row> rows() {
  // When a key comes twice the last one counts. Content holding "first" and then "second" gives
  // only second, and a later message without content replaces the earlier one whole, so that the
  // row's own text is used. Inside a block each member is settled by itself: ids x then y, with
  // is_error true then false, give "result y ok;". A result has failed only when is_error is the
  // JSON value true, so the string "true" and the number 1 both read as ok.
  std::vector<Row> out = {
      {"a prompt as text", "user", R"({"message":{"role":"user","content":"hello"}})", "user: "},
      {"an empty prompt", "user", R"({"message":{"content":""}})", "none"},
      {"text blocks", "user", R"({"message":{"content":[{"type":"text","text":"a"},{"type":"text"}]}})", "user: "},
      {"no blocks", "assistant", R"({"message":{"content":[]}})", "none"},
      {"a call and its text", "assistant",
       R"({"message":{"content":[{"type":"text","text":"I will"},{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls \"x\""}}]}})",
       "assistant: call t1 Bash;"},
      {"calls without an id or a name", "assistant",
       R"({"message":{"content":[{"type":"tool_use","id":"","name":"Bash"},{"type":"tool_use","id":"t2"},{"type":"tool_use","name":"Read","id":"t3"}]}})",
       "assistant: call t3 Read;"},
      {"only calls that are dropped", "assistant", R"({"message":{"content":[{"type":"tool_use","id":"t2","name":""}]}})",
       "none"},
      {"results failing, passing and unsaid", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"a","is_error":true,"content":"boom"},)"
       R"({"type":"tool_result","tool_use_id":"b","is_error":false},{"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":"x"}]},)"
       R"({"type":"tool_result","tool_use_id":"d","is_error":"true"},{"type":"tool_result","tool_use_id":"e","is_error":1}]}})",
       "user: result a failed;result b ok;result c ok;result d ok;result e ok;"},
      {"a result without an id", "user", R"({"message":{"content":[{"type":"tool_result","tool_use_id":"","content":"x"}]}})",
       "none"},
      {"escaped ids and names", "assistant",
       R"({"message":{"content":[{"type":"tool_\u0075se","id":"to\u006flu_\"1\"","name":"B\u0061sh\\"}]}})",
       "assistant: call toolu_\"1\" Bash\\;"},
      {"non-ASCII ids", "user",
       "{\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t\xC3\xB6\xE4\xB8\xAD\",\"is_error\":true}]}}",
       "user: result t\xC3\xB6\xE4\xB8\xAD failed;"},
      {"keys in another order", "assistant",
       R"({"uuid":"u","message":{"content":[{"name":"Grep","input":{},"id":"t4","type":"tool_use"}],"role":"assistant"},"type":"assistant"})",
       "assistant: call t4 Grep;"},
      {"an escaped key", "user", R"({"mess\u0061ge":{"c\u006fntent":[{"t\u0079pe":"tool_result","tool_use_id":"k"}]}})",
       "user: result k ok;"},
      {"unknown members holding brackets and quotes", "assistant",
       R"({"meta":{"a":[1,{"b":"}\"]{["}],"c":"\\"},"message":{"usage":{"n":[1,2,{"x":"]"}]},"content":[{"type":"tool_use","id":"t5","name":"Read","extra":[[{}]],"input":{"q":"\"}]"}}]},"n":-1.5e3,"ok":false,"none":null})",
       "assistant: call t5 Read;"},
      {"white space everywhere", "user",
       " \n{ \"message\" :\t{ \"content\" : [ { \"type\" : \"tool_result\" , \"tool_use_id\" : \"w\" , \"is_error\" : true } ] } } ",
       "user: result w failed;"},
      {"shown in the transcript only", "user", R"({"isVisibleInTranscriptOnly":true,"message":{"content":"x"}})", "none"},
      {"not only shown in the transcript", "user", R"({"isVisibleInTranscriptOnly":false,"message":{"content":"x"}})",
       "user: "},
      {"an API error notice", "assistant",
       R"({"isApiErrorMessage":true,"isVisibleInTranscriptOnly":true,"message":{"content":[{"type":"text","text":"overloaded"}],"role":"assistant"}})",
       "none"},
      {"queued input", "user", R"({"queuedCommand":true,"message":{"content":"also this"}})", "user: "},
      {"queued input that is empty still carries its reminder", "user",
       R"({"message":{"content":""},"queuedCommand":true})", "user: "},
      {"queued input with what the model is shown", "user",
       R"({"message":{"content":"shown"},"queuedCommand":true,"modelContent":[{"type":"tool_result","tool_use_id":"q"}]})",
       "user: result q ok;"},
      {"queued input whose model content is unusable", "user",
       R"({"message":{"content":"shown"},"modelContent":null,"queuedCommand":true})", "none"},
      {"model content of input that is not queued", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"m"}]},"modelContent":"x","queuedCommand":false})",
       "user: result m ok;"},
      {"a row that is its own text", "user", R"({"text":"typed","message":{"role":"user"}})", "user: "},
      {"a row whose own text is empty", "assistant", R"({"text":""})", "assistant: "},
      {"a row whose text is not a string", "user", R"({"text":5})", "none"},
      {"a message that is not an object", "user", R"({"message":"hi","text":"own"})", "user: "},
      {"content null", "user", R"({"message":{"content":null},"text":"own"})", "none"},
      {"content a number", "user", R"({"message":{"content":3}})", "none"},
      {"content an object", "user", R"({"message":{"content":{"type":"text","text":"x"}}})", "none"},
      {"content given twice", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"first"}],"content":[{"type":"tool_result","tool_use_id":"second"}]}})",
       "user: result second ok;"},
      {"a message given twice", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"first"}]},"message":{"role":"user"},"text":"own"})",
       "user: "},
      {"a member of a block given twice", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"x","is_error":true,"is_error":false,"tool_use_id":"y"}]}})",
       "user: result y ok;"},
      {"thinking alone", "assistant", R"({"message":{"content":[{"type":"thinking","thinking":"hmm","signature":"s"}]}})",
       "none"},
      {"an image", "user",
       R"({"message":{"content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}}]}})",
       "user: "},
      {"an image named the other way", "user",
       R"({"message":{"content":[{"type":"image","source":{"mediaType":"image/png","data":"AA=="}}]}})", "user: "},
      {"images that are not usable", "user",
       R"({"message":{"content":[{"type":"image","source":{"type":"url","media_type":"image/png","data":"x"}},)"
       R"({"type":"image","source":{"media_type":null,"mediaType":"image/png","data":"x"}},)"
       R"({"type":"image","source":{"media_type":"image/png","data":7}},{"type":"image","source":"x"},{"type":"image"}]}})",
       "none"},
      {"an image whose source kind is not a string", "user",
       R"({"message":{"content":[{"type":"image","source":{"type":1,"media_type":"image/png","data":""}}]}})", "user: "},
      {"a call in a user message and a result in an assistant one", "user",
       R"({"message":{"content":[{"type":"tool_use","id":"u1","name":"Bash"}]}})", "user: "},
      {"a result in an assistant message", "assistant",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"r"}]}})", "assistant: "},
      {"items that are not objects", "user", R"({"message":{"content":["text",1,null,[{"type":"text"}]]}})", "none"},
      {"a block without a kind", "user", R"({"message":{"content":[{"text":"x"},{"type":7}]}})", "none"},
      {"an entry that is not an object", "user", R"(["message"])", "none"},
      {"results and a note beside them", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"r1","content":"x"},{"type":"text","text":"also"}]}})",
       "user: result r1 ok;"},
      {"a result whose own content is text blocks", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"r2","content":[{"type":"text","text":"inner"}]}]}})",
       "user: result r2 ok;"},
      {"a text block whose kind is written with an escape", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"r3"},{"type":"t\u0065xt","text":"esc"}]}})",
       "user: result r3 ok;"},
      {"text content given after blocks", "user",
       R"({"message":{"content":[{"type":"tool_result","tool_use_id":"r4"}],"content":"later"}})", "user: "},
      {"blocks given after text content", "user",
       R"({"message":{"content":"earlier","content":[{"type":"tool_result","tool_use_id":"r5"}]}})",
       "user: result r5 ok;"},
  };
  // Escapes on each side of the places the text is read 16 and 64 bytes at a time (a run of
  // backslashes may cross from one 64 into the next, or end right before it): a string skipped
  // to the wrong quotation mark loses the call after it or reads one that is not there.
  std::vector<std::size_t> places;
  // Counted from the first x, the escape starts on both sides of byte 64. The x's begin 46 bytes
  // into the line, so counted from the line's start it begins at 86 to 125. The longest escapes
  // are 8 bytes, and one that begins at 125 runs across byte 128.
  for (std::size_t at = 40; at < 80; ++at) places.push_back(at);
  // The same around byte 128, again counted from the first x.
  for (std::size_t at = 118; at < 132; ++at) places.push_back(at);
  for (const std::size_t at : places) {
    for (const char* escape :
         {R"(\")", R"(\\)", R"(\\\")", R"(\\\\)", R"(\u0022)", R"(\n)", R"(\\\\\\\")", R"(\\\\\\\\)"}) {
      // The text block holds what looks like a call with the id fake, written with escaped
      // quotation marks, and a real call follows it. Only a reader that finds the true end of the
      // string reports the call real and nothing else.
      std::string text = R"({"message":{"content":[{"type":"text","text":")" + std::string(at, 'x') + escape +
                         R"(\"tool_use\",\"id\":\"fake\"}"},{"type":"tool_use","id":"real","name":"Bash"}]}})";
      out.push_back({"escapes around 64 bytes", "assistant", std::move(text), "assistant: call real Bash;"});
    }
  }
  return out;
}

// Conversion is checked against the fixed string first, so when a row fails it shows whether the
// conversion or one of the two shape readers departs from it.
TEST(EntryShapes, AnEntryHasAShapeExactlyWhenItConvertsToAMessage) {
  for (const auto& row : rows()) {
    EXPECT_EQ(converted(row.kind, row.text), row.expected) << row.name << ": " << row.text;
    EXPECT_EQ(shaped(row.kind, row.text), row.expected) << row.name << ": " << row.text;
    EXPECT_EQ(shaped_while_checked(row.kind, row.text), row.expected) << row.name << ": " << row.text;
    // A shape that says its message holds no text is one the user's texts are never looked for in.
    const std::string with_text = converted_with_text(row.kind, row.text);
    // The rows say nothing about text, so here the conversion itself is the measure for both
    // readers.
    EXPECT_EQ(shaped(row.kind, row.text, true), with_text) << row.name << ": " << row.text;
    EXPECT_EQ(shaped_while_checked(row.kind, row.text, true), with_text) << row.name << ": " << row.text;
  }
  // One reader over many lines forgets each line's members before the next.
  ex::EntryShapes shapes;
  // All rows go through one reader into one shapes object. A member left over from the line before
  // would show as a shape for a row that gives none when read alone.
  session::EntryShapeReader reader;
  json::StringMember none[1];
  // No row has a member of this name. The reader must still be shown the whole line, although the
  // caller asks for nothing in it.
  constexpr std::string_view kNoKeys[] = {"-"};
  for (const auto& row : rows()) {
    reader.start(shapes);
    ASSERT_TRUE(json::read_string_members(row.text, kNoKeys, none, reader).ok()) << row.name;
    ex::EntryShapes alone;
    ex::read_entry_shape(row.kind, row.text, 7, alone);
    EXPECT_EQ(reader.finish(row.kind, 7, shapes), alone.size() == 1) << row.name;
  }
  // The shapes piled up over all rows must number as many as the rows that expect a message, so a
  // row that gives none leaves nothing behind.
  std::size_t expected = 0;
  for (const auto& row : rows()) expected += std::string_view(row.expected) != "none";
  EXPECT_EQ(shapes.size(), expected);
  // Entries of a kind other than user or assistant give no shape, even with message content that
  // would do for a prompt.
  EXPECT_EQ(shaped("system", R"({"subtype":"compact_boundary","message":{"content":"x"}})"), "none");
  EXPECT_EQ(shaped_while_checked("system", R"({"subtype":"compact_boundary","message":{"content":"x"}})"), "none");
  EXPECT_EQ(shaped("progress", R"({"message":{"content":"x"}})"), "none");
}

// Pieces of shapes and what the pairing repair makes of the same messages: the count after it and
// the tally of what is left.
TEST(EntryShapes, TheirRepairCountsWhatThePairingRepairLeaves) {
  // Entries are kept as a kind and its JSON text, so that the very same text goes both to the
  // conversion and to the shape reader.
  struct Piece {
    const char* name;
    std::vector<std::pair<const char*, std::string>> entries;
  };
  // Makes one assistant entry with a call for each id in a list parted by commas. For "b,c" the
  // first round takes b and moves at to 2, the second takes c and moves it to 4, past the size of
  // 3, which ends the loop. Ids and names go into the JSON as they are, so they must not hold
  // quotation marks or backslashes.
  auto call = [](std::string ids, std::string name = "Bash") {
    std::string content;
    std::size_t at = 0;
    while (at <= ids.size()) {
      // With no comma left, find gives npos. The min turns that into the end of the list;
      // otherwise comma + 1 would wrap round to 0 and the loop would never end.
      const std::size_t comma = std::min(ids.find(',', at), ids.size());
      if (!content.empty()) content += ",";
      content += R"({"type":"tool_use","id":")" + ids.substr(at, comma - at) + R"(","name":")" + name + R"("})";
      at = comma + 1;
    }
    return std::pair<const char*, std::string>{"assistant", R"({"message":{"content":[)" + content + "]}}"};
  };
  // Splits ids as call does. The failed flag goes to every result of the entry, so a mix of
  // passing and failing results needs separate entries, as in the first piece.
  auto result = [](std::string ids, bool failed = false) {
    std::string content;
    std::size_t at = 0;
    while (at <= ids.size()) {
      const std::size_t comma = std::min(ids.find(',', at), ids.size());
      if (!content.empty()) content += ",";
      content += R"({"type":"tool_result","tool_use_id":")" + ids.substr(at, comma - at) + R"(","is_error":)" +
                 (failed ? "true" : "false") + "}";
      at = comma + 1;
    }
    return std::pair<const char*, std::string>{"user", R"({"message":{"content":[)" + content + "]}}"};
  };
  // A message of plain text for either role, which neither calls nor answers anything.
  auto said = [](const char* kind) { return std::pair<const char*, std::string>{kind, R"({"message":{"content":"x"}})"}; };
  // In the first piece the calls b and c of one message are answered in the other order, over two
  // user messages, and one of them fails. The other pieces each break the pairing, or use an id
  // again, in a way of their own.
  std::vector<Piece> pieces = {
      {"paired", {said("user"), call("a"), result("a"), said("assistant"), said("user"), call("b,c"), result("c"),
                  result("b", true)}},
      {"a call left unanswered before the next prompt", {call("a"), said("user"), said("assistant"), call("b")}},
      {"a call unanswered before another call", {call("a"), call("b"), result("b")}},
      {"a result nothing called", {call("a"), result("a,ghost"), said("user"), result("ghost2")}},
      {"a result of an earlier call", {call("a"), result("a"), call("b"), result("a,b")}},
      {"a result after an answer without calls", {call("a"), result("a"), said("assistant"), result("a")}},
      {"results before any call", {result("x"), said("user"), call("x"), result("x")}},
      {"the same id called twice in one message", {call("d,d"), said("user"), call("e,e", "Read"), result("e")}},
      {"an id used again by another tool", {call("d"), result("d"), call("d", "Read"), result("d", true)}},
      {"a result given twice", {call("a"), result("a,a"), result("a")}},
  };
  // Many results answering nothing, past where they are looked for one by one.
  Piece many{"many orphaned results", {}};
  // Each round has a paired call and, in the same message as its result, an orphan: c0 is answered
  // beside g0. Every fifth round also adds a result for the next round's call, such as c1 after
  // round 0, which comes before that call is made. That makes 48 results with nothing to answer.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    many.entries.push_back(call("c" + n));
    many.entries.push_back(result("c" + n + ",g" + n, i % 3 == 0));
    if (i % 5 == 0) many.entries.push_back(result("c" + std::to_string(i + 1)));
  }
  pieces.push_back(many);

  for (const auto& piece : pieces) {
    std::vector<api::ModelMessage> messages;
    ex::EntryShapes shapes;
    for (std::size_t i = 0; i < piece.entries.size(); ++i) {
      const auto& [kind, text] = piece.entries[i];
      // Every entry of a piece must parse and convert to a message, since both results are
      // dereferenced here.
      messages.push_back(*ex::entry_to_message(kind, *json::parse(text)));
      ex::read_entry_shape(kind, text, i, shapes);
    }
    // This has to come before the repair, which may change the number of messages. Until then
    // there is one shape for each message.
    ASSERT_EQ(shapes.size(), messages.size()) << piece.name;
    cp::ensure_tool_result_pairing(messages);
    cp::ToolCallTally expected;
    for (const auto& m : messages) expected.add(m);

    // The shapes go in as they were read, without a repair. The call returns how many messages the
    // repair would leave, which need not be the number of shapes, and adds to the tally what those
    // messages would hold.
    cp::ToolCallTally tally;
    ex::ShapeRepairs repairs;
    EXPECT_EQ(ex::tally_repaired_shapes(shapes, 0, shapes.size(), tally, repairs), messages.size()) << piece.name;
    EXPECT_EQ(tally.counts(), expected.counts()) << piece.name;
    // The ids the tally knows, as a later call or result reads them.
    std::vector<api::ModelMessage> later;
    // Equal counts do not prove that both tallies tie the same ids to the same tools. So each call
    // that is left gets one more result, and then a new call under its id with another name. The
    // result comes first, so that it is read while the id still belongs to the earlier tool.
    for (const auto& m : messages) {
      for (const auto& block : m.content) {
        if (const auto* use = std::get_if<api::block::ToolUse>(&block)) {
          later.push_back({api::ModelRole::User, {api::block::ToolResult{use->id, std::string("r"), false}}});
          later.push_back({api::ModelRole::Assistant, {api::block::ToolUse{use->id, "Later", {}}}});
        }
      }
    }
    EXPECT_EQ(tally.counts_after(later, 0, later.size()), expected.counts_after(later, 0, later.size())) << piece.name;

    // Turning shapes back into messages mends nothing: it gives one message for each shape, in
    // order, with orphans and unanswered calls still in place.
    auto as_messages = ex::shapes_as_messages(shapes, 0, shapes.size());
    ASSERT_EQ(as_messages.size(), shapes.size()) << piece.name;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      EXPECT_EQ(as_messages[i].role == api::ModelRole::Assistant, shapes.messages[i].role == ex::ShapeRole::Assistant)
          << piece.name;
      EXPECT_EQ(blocks_of(as_messages[i]), blocks_of(shapes, shapes.messages[i])) << piece.name;
    }
  }
}

// A long session whose older entries hold every odd row above, and the calls and results the
// repair has to mend (unanswered, orphaned, answered a stretch later, ids used again): loaded at
// once (the older entries read for their shape) it gives what the same entries converted whole
// give: as many messages, the same latest ones, the same tally, texts and title.
TEST(EntryShapes, ALoadedSessionGivesWhatConvertingItWholeGives) {
  std::vector<session::StoredEntry> entries;
  int next = 0;
  // Stores the text as it is given. The odd rows depend on this, since parsing and dumping them
  // again would not keep their escapes, white space and repeated keys.
  auto add = [&](const char* kind, std::string text) {
    entries.emplace_back(kind, "e" + std::to_string(++next), std::move(text));
  };
  auto prompt = [&](const std::string& text) {
    add("user", json::dump(json::Value{{"message", {{"role", "user"}, {"content", text}}}}));
  };
  auto call = [&](const std::string& id, const std::string& name) {
    add("assistant", json::dump(json::Value{
                         {"message",
                          {{"content", json::Value::array({{{"type", "text"}, {"text", "on it"}},
                                                           {{"type", "tool_use"},
                                                            {"id", id},
                                                            {"name", name},
                                                            {"input", {{"command", "ls"}}}}})}}}}));
  };
  // The content holds quotation marks and a newline, so the stored JSON has escapes that a reader
  // must skip on its way to is_error.
  auto result = [&](const std::string& id, bool failed) {
    add("user", json::dump(json::Value{
                    {"message",
                     {{"content", json::Value::array({{{"type", "tool_result"},
                                                       {"tool_use_id", id},
                                                       {"content", "out \"" + id + "\"\n"},
                                                       {"is_error", failed}}})}}}}));
  };
  auto answer = [&](const std::string& text) {
    add("assistant", json::dump(json::Value{{"message", {{"content", json::Value::array({{{"type", "text"}, {"text", text}}})}}}}));
  };
  // The boundary entry is of kind system and gives no message, so from here on an entry's number
  // and its message's number are not the same.
  add("user", R"({"message":{"content":"before the boundary"}})");
  add("system", R"({"subtype":"compact_boundary"})");
  const auto odd = rows();
  for (int turn = 0; entries.size() < 40000; ++turn) {
    const std::string t = std::to_string(turn);
    // The run of q's goes from 0 to 240 bytes with the turn, which varies the length of the
    // prompts.
    prompt("question " + t + " caf\xC3\xA9 " + std::string(static_cast<std::size_t>(turn % 7) * 40, 'q'));
    // Every 37th turn uses one shared id, and the tool behind it changes: "again" is Bash at turn
    // 5, Read at turn 42, Bash at turn 79 and Grep at turn 116. A tally has to go by the latest
    // call of an id and not by the first.
    const std::string id = turn % 37 == 5 ? "again" : "toolu_" + t;
    call(id, turn % 3 == 0 ? "Read" : (turn % 37 == 5 && turn % 2 == 0 ? "Grep" : "Bash"));
    if (turn % 211 == 17) continue;  // interrupted: the next prompt follows the call
    if (turn % 173 == 40) {
      answer("answered before the result");
      result(id, false);  // after an answer without calls
      continue;
    }
    result(id, turn % 5 == 2);
    if (turn % 89 == 7) result("ghost" + t, false);
    // At turn 11 this is a second result for toolu_10, a failed one, though turn 10 already had
    // its passing result.
    if (turn % 97 == 11) result("toolu_" + std::to_string(turn - 1), true);  // the call before's
    if (turn % 3 != 1) answer("answer " + t);
    if (turn == 300) {
      // A stretch where the repair finds many results answering nothing.
      for (int i = 0; i < 60; ++i) result("lost" + std::to_string(i), false);
    }
    // Takes the odd rows in order, one every 29 turns: turn 3 adds row 0 and turn 32 adds row 1.
    // They land between the ordinary turns, so they also come between calls and results that the
    // repair looks at.
    if (turn % 29 == 3) {
      const auto& row = odd[static_cast<std::size_t>(turn / 29) % odd.size()];
      add(row.kind, row.text);
    }
  }
  // Ends on 40 complete turns, 160 entries, with long prompts and with answers. The latest entries
  // thus hold words of both the user and the assistant, which the check on entries read whole
  // relies on: a session whose latest entries lack the assistant's words is converted whole.
  for (int turn = 0; turn < 40; ++turn) {
    prompt("late " + std::to_string(turn) + " " + std::string(200, 'z'));
    call("late" + std::to_string(turn), "Bash");
    result("late" + std::to_string(turn), false);
    answer("late answer " + std::to_string(turn));
  }

  ex::ConversationCache loaded;
  // The limit is far above the number of messages, so this cache lets go of none. Its recent list
  // is the whole conversation, and a position in it is a message's number.
  ex::ConversationCache whole(1000000);
  const auto got = loaded.conversation(entries);
  const auto full = whole.conversation(entries);
  ASSERT_EQ(full->earlier.count, 0u);
  EXPECT_LT(loaded.entries_read_whole(), entries.size() / 2) << "the older entries are read for their shape";
  ASSERT_EQ(got->size(), full->size());
  // Makes sure that the comparisons below cover a long run of older messages that are no longer
  // kept whole.
  ASSERT_GT(got->earlier.count, 20000u);

  auto dump = [](const std::vector<api::ModelMessage>& messages, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < messages.size(); ++i) {
      out += json::dump(api::content_blocks_to_json(messages[i].content)) + "\n";
    }
    return out;
  };
  // The first message in got->recent has the number earlier.count, so the full list is dumped from
  // there on.
  EXPECT_EQ(dump(got->recent, 0), dump(full->recent, got->earlier.count));
  const std::size_t cut = got->earlier.count;
  // At cut the count rests on the older messages alone. At cut + 3 a few of the latest ones are
  // added, and the last end takes in the whole conversation.
  for (std::size_t end : {cut, cut + 3, got->size()}) {
    EXPECT_EQ(got->tool_calls_before(end), cp::count_tool_calls(full->recent, end)) << "end " << end;
  }
  // What was kept of the older messages must be what these functions find in the first cut
  // messages of the full list.
  EXPECT_EQ(got->earlier.user_texts, cp::recent_user_texts(full->recent, cut, cp::QuoteFor::Cut));
  const std::string* said = cp::last_assistant_text(full->recent, cut);
  // The pointer is null when no assistant text is found, so the test has to stop here before it is
  // dereferenced.
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(got->earlier.assistant_text, *said);
  namespace title = tavik::engine::session_title;
  EXPECT_EQ(title::conversation_text(got->recent, got->earlier.title_text), title::conversation_text(full->recent));

  // Given the shapes the store read while loading the entries (past the compaction boundary too,
  // and for entries the first call converts whole), the cache reads none of them itself and
  // gives the same conversation.
  auto shapes = std::make_shared<ex::EntryShapes>();
  session::EntryShapeReader reader;
  constexpr std::string_view kKeys[] = {"uuid"};
  json::StringMember members[std::size(kKeys)];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    reader.start(*shapes);
    ASSERT_TRUE(json::read_string_members(entries[i].json(), kKeys, members, reader).ok());
    // The number passed is the entry's place in the list, which ties a shape to its entry. The
    // return value is not needed, since an entry that gives no message simply adds no shape.
    reader.finish(entries[i].entry_type(), i, *shapes);
  }
  // Tells how many entries the shapes cover. The shapes cannot show this by themselves, because an
  // entry without a message leaves no trace among them.
  shapes->read_to = entries.size();
  ex::ConversationCache given;
  given.give_loaded_shapes(shapes);
  // Gives up the test's own hold, so that the cache is the only owner when it comes to read the
  // shapes.
  shapes.reset();
  const auto from_given = given.conversation(entries);
  // Shapes given beforehand must not move the line between entries converted whole and entries
  // known by their shape alone.
  EXPECT_EQ(given.entries_read_whole(), loaded.entries_read_whole());
  ASSERT_EQ(from_given->size(), got->size());
  EXPECT_EQ(from_given->earlier.count, got->earlier.count);
  // Both conversations keep the same number of latest messages, so their recent lists are compared
  // from the start.
  EXPECT_EQ(dump(from_given->recent, 0), dump(got->recent, 0));
  for (std::size_t end : {cut, cut + 3, got->size()}) {
    EXPECT_EQ(from_given->tool_calls_before(end), got->tool_calls_before(end)) << "end " << end;
  }
  // Shapes hold ids and names but not the words that were said, so these texts must still come out
  // the same when the shapes were given.
  EXPECT_EQ(from_given->earlier.user_texts, got->earlier.user_texts);
  EXPECT_EQ(from_given->earlier.assistant_text, got->earlier.assistant_text);
  EXPECT_EQ(from_given->earlier.title_text, got->earlier.title_text);
}

}  // namespace
