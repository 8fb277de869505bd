/*
 * Tests the layer that turns JSON into C++ types, and above all the exact wording and position of
 * its errors. The sample types each have a read_json overload, built from Record for structs and
 * from the enum, tagged, untagged and external readers for the rest; containers and enclosing
 * records call these overloads for their parts. The tests drive them along two paths: value_error
 * parses first and then reads the finished value, while text_error reads straight from text. The
 * two differ on purpose: reading from text adds positions and refuses repeated known fields, and
 * some faults are worded differently.
 */
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavik::json::testing {

enum class Status { kPending, kInProgress, kCompleted };
// The table maps both ways, from text to enumerator and back through name. Its order is the order
// in which an unknown variant's message lists the choices.
inline constexpr auto kStatuses = enum_table<Status>({
    {Status::kPending, "pending"},
    {Status::kInProgress, "in_progress"},
    {Status::kCompleted, "completed"},
});
ReadStatus read_json(const Node& n, Status& out) { return read_enum(n, out, kStatuses); }

enum class Kind { kSelect, kText };
inline constexpr auto kKinds = enum_table<Kind>({{Kind::kSelect, "select"}, {Kind::kText, "text"}});
ReadStatus read_json(const Node& n, Kind& out) { return read_enum(n, out, kKinds); }

// The default values matter to the tests: 7 for count differs from a zeroed number, so a default
// that was kept can be told from one overwritten.
struct Entry {
  std::string content;
  Status status = Status::kPending;
  std::optional<std::string> note;
  std::uint32_t count = 7;
  std::vector<std::string> tags;
};

// The order of the calls is part of the behaviour. It decides which missing field is named first,
// so {} complains about content and not status, and it is the order of elements when the record is
// given as an array. The errors surface through the status that finish returns.
ReadStatus read_json(const Node& n, Entry& out) {
  return Record(n, "struct Entry")
      .required("content", out.content)
      .required("status", out.status)
      .optional("note", out.note)
      .defaulted("count", out.count)
      .defaulted("tags", out.tags)
      .finish();
}

struct Strict {
  Kind kind = Kind::kText;
  bool flag = false;
};

ReadStatus read_json(const Node& n, Strict& out) {
  return Record(n, "struct Strict")
      .required("kind", out.kind)
      .defaulted("flag", out.flag)
      .deny_unknown_fields()
      .finish();
}

// An internally tagged union and an untagged one, as record readers build them.
struct TextBlock {
  std::string text;
};
struct ImageBlock {
  std::string mime_type;
  std::string data;
};
using Block = std::variant<TextBlock, ImageBlock>;
enum class BlockKind { kText, kImage };
inline constexpr auto kBlockKinds = enum_table<BlockKind>({{BlockKind::kText, "text"}, {BlockKind::kImage, "image"}});

// Reads in two passes over the same object: the tag first, whatever its place among the keys, then
// the members that the chosen struct needs.
ReadStatus read_block(const Node& n, Block& out) {
  BlockKind kind{};
  if (auto st = read_tagged(n, "type", "internally tagged enum Block", kBlockKinds, kind); !st) return st;
  // The body is read as a detached copy would be, so errors inside the variant carry no position
  // of their own; an enclosing list may still add one.
  const Node body = n.without_positions();
  if (kind == BlockKind::kText) {
    TextBlock b;
    // The tag is still among the keys of body and has been dealt with, so the record is told to
    // pass over it.
    auto st = Record(body, "struct TextBlock").ignore_key("type").required("text", b.text).finish();
    // out is assigned only after the whole variant was read, so a failure leaves the caller's
    // block as it was.
    if (st) out = std::move(b);
    return st;
  }
  // read_tagged accepts just the names in kBlockKinds, so a kind that is not text is image here.
  ImageBlock b;
  auto st = Record(body, "struct ImageBlock")
                .ignore_key("type")
                .required("mimeType", b.mime_type)
                .required("data", b.data)
                .finish();
  if (st) out = std::move(b);
  return st;
}

// The struct gives the union a read_json overload of its own, which lets vectors and untagged
// readers take it like any other element type.
struct BlockValue {
  Block block;
};
ReadStatus read_json(const Node& n, BlockValue& out) { return read_block(n, out.block); }

using Content = std::variant<std::string, std::vector<BlockValue>>;
struct ContentValue {
  Content content;
};
// Tries the readers in the order given and keeps the first that succeeds. What went wrong inside
// each is dropped: if none fits, the error names the union as a whole.
ReadStatus read_json(const Node& n, ContentValue& out) {
  return read_untagged(
      n, "ToolResultContent",
      [&](const Node& v) {
        // Each attempt fills a local and moves it into out.content at the end, so an array that
        // fails halfway leaves nothing behind.
        std::string s;
        auto st = read_json(v, s);
        if (st) out.content = std::move(s);
        return st;
      },
      [&](const Node& v) {
        std::vector<BlockValue> blocks;
        auto st = read_json(v, blocks);
        if (st) out.content = std::move(blocks);
        return st;
      });
}

// size exists so that a key can follow the union, which shows where the record stops when the
// union fails.
struct Holder {
  ContentValue content;
  std::uint64_t size = 0;
};
ReadStatus read_json(const Node& n, Holder& out) {
  return Record(n, "struct Holder").required("content", out.content).defaulted("size", out.size).finish();
}

template <class T>
std::string value_error(std::string_view text) {
  auto v = parse(text);
  // The prefix keeps a mistake in a test's own JSON from passing for a reader's error.
  if (!v.ok()) return "parse: " + v.error().message();
  auto r = read_value<T>(*v);
  return r.ok() ? std::string("<ok>") : r.error().message();
}

template <class T>
std::string text_error(std::string_view text) {
  // Syntax errors and reading errors both come back through this one result, since the text is
  // parsed and read in a single call.
  auto r = read_text<T>(text);
  return r.ok() ? std::string("<ok>") : r.error().message();
}

struct Case {
  std::string text;
  std::string error;
};

TEST(JsonReader, RecordErrorsOnParsedValues) {
  // Integers are checked for kind before range: 1.0 is refused as a floating point number although
  // its amount would fit, while 4294967296, one above the largest u32, has the right kind and a
  // bad value. An enum may be written as a string or as a map with one key whose value is empty.
  // In the array form ["x","pending",null] is enough, because count and tags have defaults, but
  // leaving out the null for note is a length error that counts all 5 fields.
  const std::vector<Case> cases = {
      {R"({"content":"x","status":"pending"})", "<ok>"},
      {R"({"status":"pending"})", "missing field `content`"},
      {R"({})", "missing field `content`"},
      {R"({"content":"x"})", "missing field `status`"},
      {R"({"content":"x","status":"done"})",
       "unknown variant `done`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"content":"x","status":"Pending"})",
       "unknown variant `Pending`, expected one of `pending`, `in_progress`, `completed`"},
      {R"({"content":"x","status":{"completed":null}})", "<ok>"},
      {R"({"content":"x","status":{"completed":{}}})", "<ok>"},
      {R"({"content":"x","status":{"a":null,"b":null}})", "invalid value: map, expected map with a single key"},
      {R"({"content":"x","status":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"content":"x","status":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"content":5,"status":"pending"})", "invalid type: integer `5`, expected a string"},
      {R"({"content":null,"status":"pending"})", "invalid type: null, expected a string"},
      {R"({"content":[],"status":"pending"})", "invalid type: sequence, expected a string"},
      {R"({"content":"x","status":"pending","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"content":"x","status":"pending","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"content":"x","status":"pending","count":4294967295})", "<ok>"},
      {R"({"content":"x","status":"pending","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"content":"x","status":"pending","count":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"content":"x","status":"pending","count":1e20})", "invalid type: floating point `1e20`, expected u32"},
      {R"({"content":"x","status":"pending","count":"abc"})", "invalid type: string \"abc\", expected u32"},
      {R"({"content":"x","status":"pending","count":null})", "invalid type: null, expected u32"},
      {R"({"content":"x","status":"pending","count":false})", "invalid type: boolean `false`, expected u32"},
      {R"({"content":"x","status":"pending","tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"content":"x","status":"pending","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"content":"x","status":"pending","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"content":"x","status":"pending","note":null,"other":[1]})", "<ok>"},
      {R"("x")", "invalid type: string \"x\", expected struct Entry"},
      {R"(null)", "invalid type: null, expected struct Entry"},
      // The positional form: optional fields must be given (null for none), defaulted ones may end early.
      {R"(["x","pending",null])", "<ok>"},
      {R"(["x","pending"])", "invalid length 2, expected struct Entry with 5 elements"},
      {R"(["x","pending",null,1,[],9])", "invalid length 6, expected fewer elements in array"},
      {R"(["x","later",null])", "unknown variant `later`, expected one of `pending`, `in_progress`, `completed`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Entry>(c.text), c.error) << c.text;
}

struct One {
  std::size_t line = 0;
};
// The general field call takes its own reader. std::size_t can be the same type as std::uint64_t,
// so an overload could not tell them apart; calling read_usize by name makes the message say
// usize.
ReadStatus read_json(const Node& n, One& out) {
  return Record(n, "struct One")
      .field("line", Record::Presence::kRequired, [&](const Node& v) { return read_usize(v, out.line); })
      .finish();
}

TEST(JsonReader, SingleFieldRecordsAndUsize) {
  // The count in the message is worded to match its number: 1 element here, 5 elements for Entry.
  EXPECT_EQ(value_error<One>("[]"), "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(value_error<One>(R"({"line":-3})"), "invalid value: integer `-3`, expected usize");
  EXPECT_EQ(value_error<One>(R"({"line":3.0})"), "invalid type: floating point `3.0`, expected usize");
  // From text the surplus element is met while reading, so the fault is the 2 at column 5 and not
  // a wrong length.
  EXPECT_EQ(text_error<One>("[1, 2]"), "trailing characters at line 1 column 5");
  EXPECT_EQ(text_error<One>("[]"), "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

TEST(JsonReader, EnumerationOfTheWrongKindFromText) {
  // Read from text the reader stops at the value; a parsed value names what it found.
  EXPECT_EQ(text_error<Strict>(R"({"kind": null})"), "expected value at line 1 column 10");
  // Column 10 is the opening bracket itself: a list cannot begin an enum, so nothing inside it is
  // read.
  EXPECT_EQ(text_error<Strict>(R"({"kind": [1]})"), "expected value at line 1 column 10");
  EXPECT_EQ(value_error<Strict>(R"({"kind": null})"), "invalid type: null, expected string or map");
  EXPECT_EQ(value_error<Strict>(R"({"kind": {"text": 1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(text_error<Strict>(R"({"kind": {"txt": null}})"),
            "unknown variant `txt`, expected `select` or `text` at line 1 column 15");
  EXPECT_EQ(text_error<Strict>(R"({"kind": {"text": {}}})"), "invalid type: map, expected unit at line 1 column 18");
  // The fault lies at column 11, the closing brace, where the variant's key should have begun.
  EXPECT_EQ(text_error<Strict>(R"({"kind": {}})"), "expected value at line 1 column 11");
  // The same input fails from text two lines above. A finished value lets an empty map stand for a
  // variant without data, the text form wants null.
  EXPECT_EQ(value_error<Strict>(R"({"kind": {"text": {}}})"), "<ok>");
}

enum class RequestKind { kReply, kPermissionAnswer, kCancel };
inline constexpr auto kRequestKinds = enum_table<RequestKind>({
    {RequestKind::kReply, "reply"},
    {RequestKind::kPermissionAnswer, "permissionAnswer"},
    {RequestKind::kCancel, "cancel"},
});

struct Request {
  RequestKind kind = RequestKind::kCancel;
  std::string message;
  std::uint64_t query_id = 0;
};

// read_external delivers the variant and, if the map form was used, the node behind its key. A
// bare string leaves payload empty, so each branch has to decide what an absent payload means.
ReadStatus read_json(const Node& n, Request& out) {
  std::optional<Node> payload;
  if (auto st = read_external(n, kRequestKinds, out.kind, payload); !st) return st;
  switch (out.kind) {
    case RequestKind::kCancel:
      // A variant without data may be written "cancel" or {"cancel":null}; any other payload is a
      // type error.
      if (payload && !(*payload)->is_null()) return invalid_type(*payload, "unit");
      return {};
    case RequestKind::kReply:
      if (!payload) return unit_where_data_expected(n, "struct variant");
      // The payload is an ordinary record, so it also takes the array form: {"reply":["hi"]} sets
      // message.
      return Record(*payload, "struct variant Request::Reply").required("message", out.message).finish();
    case RequestKind::kPermissionAnswer:
      if (!payload) return unit_where_data_expected(n, "struct variant");
      return Record(*payload, "struct variant Request::PermissionAnswer").required("queryId", out.query_id).finish();
  }
  return {};
}

TEST(JsonReader, ExternallyTaggedVariantsWithData) {
  // When a second key follows, the position is that of the first payload's last byte: {"reply":
  // takes 9 bytes and {"message":"a"} 15 more, which gives column 24. An unknown variant is
  // reported at the end of its key, before the payload is looked at.
  const std::vector<Case> cases = {
      {R"("cancel")", "<ok>"},
      {R"({"cancel":null})", "<ok>"},
      {R"({"reply":{"message":"hi"}})", "<ok>"},
      {R"({"reply":["hi"]})", "<ok>"},
      {R"({"permissionAnswer":{"queryId":3}})", "<ok>"},
      {R"({"cancel":1})", "invalid type: integer `1`, expected unit at line 1 column 11"},
      {R"("reply")", "invalid type: unit variant, expected struct variant"},
      {R"({"reply":{"message":"a"},"cancel":null})", "expected value at line 1 column 24"},
      {R"({"reply":{}})", "missing field `message` at line 1 column 11"},
      {R"({"stop":null})",
       "unknown variant `stop`, expected one of `reply`, `permissionAnswer`, `cancel` at line 1 column 7"},
      {R"({"permissionAnswer":{"queryId":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({})", "expected value at line 1 column 2"},
      {R"(7)", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Request>(c.text), c.error) << c.text;
  // A finished value shows its number of keys at once, so this path can say what is wrong, where
  // the text path just finds no closing brace.
  EXPECT_EQ(value_error<Request>(R"({"reply":{"message":"a"},"cancel":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<Request>("7"), "invalid type: integer `7`, expected string or map");
  auto r = read_text<Request>(R"({"permissionAnswer":{"queryId":18446744073709551615}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->kind, RequestKind::kPermissionAnswer);
  // 2^64 - 1 would be rounded if the number passed through a double on its way, so equality here
  // shows that it stays an integer.
  EXPECT_EQ(r->query_id, 18446744073709551615ULL);
}

TEST(JsonReader, ValuesRead) {
  // The keys are out of the record's order on purpose: as an object the members may come in any
  // order, as an array they may not.
  auto r = read_text<Entry>(R"({"tags":["a"],"content":"c","note":"n","status":{"in_progress":null},"count":3})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->content, "c");
  EXPECT_EQ(r->status, Status::kInProgress);
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(r->tags, std::vector<std::string>{"a"});
  auto d = read_text<Entry>(R"(["c","completed",null])");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->count, 7u);  // default kept
  // null for an optional field gives an empty optional, not an error as it would for content.
  EXPECT_FALSE(d->note.has_value());
  EXPECT_EQ(kStatuses.name(Status::kInProgress), "in_progress");
}

TEST(JsonReader, VariantListsAndUnknownFields) {
  const std::vector<Case> cases = {
      {R"({"kind":"Select"})", "unknown variant `Select`, expected `select` or `text`"},
      {R"({"kind":"text","flag":true})", "<ok>"},
      {R"({"kind":"text","extra":1})", "unknown field `extra`, expected `kind` or `flag`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Strict>(c.text), c.error) << c.text;

  // The wording depends on how many names there are: one stands alone, two are joined by or, three
  // and more follow one of, and an empty list has a sentence of its own.
  EXPECT_EQ(unknown_variant("x", {"only"}).message(), "unknown variant `x`, expected `only`");
  EXPECT_EQ(unknown_variant("x", {}).message(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("x", {}).message(), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field("x", {"a", "b", "c"}).message(), "unknown field `x`, expected one of `a`, `b`, `c`");
}

TEST(JsonReader, UnexpectedValuesAreDescribedLikeTheMessagesQuoteThem) {
  EXPECT_EQ(describe(Value("a\"b\\c\n\t\r")), R"(string "a\"b\\c\n\t\r")");
  // The length is passed because the string holds a zero byte, at which a plain literal would end.
  // Zero has a short form of its own, other control characters are written as hex in braces.
  EXPECT_EQ(describe(Value(std::string("\x1b\x00x", 3))), R"(string "\u{1b}\0x")");
  // Letters and the emoji print as they are, but the combining accent U+0301 and the no-break
  // space U+00A0 are escaped, since in a message they would be invisible or merge with their
  // neighbour.
  EXPECT_EQ(describe(Value("caf\xC3\xA9 e\xCC\x81 \xC2\xA0 \xF0\x9F\x98\x80")),
            "string \"caf\xC3\xA9 e\\u{301} \\u{a0} \xF0\x9F\x98\x80\"");
  EXPECT_EQ(describe(Value(-3)), "integer `-3`");
  EXPECT_EQ(describe(Value(3u)), "integer `3`");
  EXPECT_EQ(describe(Value(0.5)), "floating point `0.5`");
  EXPECT_EQ(describe(Value(nullptr)), "null");
  EXPECT_EQ(describe(Value::array()), "sequence");
  EXPECT_EQ(describe(Value::object()), "map");
}

// The column depends on when the fault is noticed. A missing field is known at the closing brace,
// byte 20 of {"status":"pending"}, and a duplicate at the end of its second key. A scalar of the
// wrong type is reported at its last byte, but a map or list at the byte before it opens: the
// brace after "tags": is byte 42 and the message says 41.
TEST(JsonReader, TextReadingAddsPositionsAndRefusesDuplicateFields) {
  const std::vector<Case> cases = {
      {R"({"status":"pending"})", "missing field `content` at line 1 column 20"},
      {R"({"content":"a","content":"b","status":"pending"})", "duplicate field `content` at line 1 column 24"},
      {R"({"content":"x","status":"done"})",
       "unknown variant `done`, expected one of `pending`, `in_progress`, `completed` at line 1 column 30"},
      {R"({"content": 5, "status":"pending"})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"{\n  \"content\": \"x\",\n  \"status\": \"pending\",\n  \"count\": -1\n}",
       "invalid value: integer `-1`, expected u32 at line 4 column 13"},
      {R"({"content":"x","status":"pending","tags":{}})", "invalid type: map, expected a sequence at line 1 column 41"},
      // The first fault in document order wins.
      {R"({"count":"a","content":5})", "invalid type: string \"a\", expected u32 at line 1 column 12"},
      // Unknown keys may repeat; only known ones are refused.
      {R"({"x":1,"x":2,"content":"c","status":"pending"})", "<ok>"},
      {R"(["x","pending",null,1,[],9])", "trailing characters at line 1 column 26"},
      {R"(["x","pending"])", "invalid length 2, expected struct Entry with 5 elements at line 1 column 15"},
      {R"({"content":"x","status":"pending"} x)", "trailing characters at line 1 column 36"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Entry>(c.text), c.error) << c.text;
  // Column 21 is the end of the key nope: a denied field is refused before its value is read.
  EXPECT_EQ(text_error<Strict>(R"({"kind":"text","nope":1})"),
            "unknown field `nope`, expected `kind` or `flag` at line 1 column 21");
  // On a value already parsed the last of two equal keys simply wins.
  EXPECT_EQ(value_error<Entry>(R"({"content":"a","content":"b","status":"pending"})"), "<ok>");
}

TEST(JsonReader, TaggedAndUntaggedUnions) {
  // In {"content":42} the value ends at byte 13 and the brace is byte 14. With a blank and a comma
  // after the value the blank is byte 14 and the comma is not taken, so both rows name the same
  // column.
  const std::vector<Case> cases = {
      {R"({"content":"plain"})", "<ok>"},
      {R"({"content":[{"type":"text","text":"t"},{"data":"d","type":"image","mimeType":"image/png"}]})", "<ok>"},
      {R"({"content":[]})", "<ok>"},
      // Every failure inside an untagged union becomes the one message, reported where the
      // enclosing record stopped: past the value and a closing brace.
      {R"({"content":42})", "data did not match any variant of untagged enum ToolResultContent at line 1 column 14"},
      {R"({"content":42 , "size":1})",
       "data did not match any variant of untagged enum ToolResultContent at line 1 column 14"},
      {R"({"content":[{"type":"text"}]})",
       "data did not match any variant of untagged enum ToolResultContent at line 1 column 29"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Holder>(c.text), c.error) << c.text;
  // With no record or list around it nothing adds a position, so the message stands bare.
  EXPECT_EQ(text_error<ContentValue>("42"), "data did not match any variant of untagged enum ToolResultContent");
  // Inside a list the position lands past the element, its comma or closing bracket; inside a
  // map past the value and a closing brace.
  const std::vector<Case> lists = {
      {R"([42, "x"])", "data did not match any variant of untagged enum ToolResultContent at line 1 column 5"},
      {R"([42 ])", "data did not match any variant of untagged enum ToolResultContent at line 1 column 5"},
      {R"(["a", 42])", "data did not match any variant of untagged enum ToolResultContent at line 1 column 9"},
  };
  for (const auto& c : lists) EXPECT_EQ(text_error<std::vector<ContentValue>>(c.text), c.error) << c.text;
  // The inner parentheses are needed because the macro would otherwise split its arguments at the
  // comma between the map's template arguments.
  EXPECT_EQ((text_error<std::map<std::string, ContentValue>>(R"({"a":42 })")),
            "data did not match any variant of untagged enum ToolResultContent at line 1 column 9");
  // Unlike a list, a map stops before the comma: the blank is byte 8 and the comma, byte 9, is
  // left.
  EXPECT_EQ((text_error<std::map<std::string, ContentValue>>(R"({"a":42 ,"b":"x"})")),
            "data did not match any variant of untagged enum ToolResultContent at line 1 column 8");
  // The record adds its position at its own brace, column 15, and the list around it does not move
  // it. A position once given stays.
  EXPECT_EQ(text_error<std::vector<Holder>>(R"([{"content":42} , 1])"),
            "data did not match any variant of untagged enum ToolResultContent at line 1 column 15");
  // The block itself reports no position, so here the list supplies one, past the comma and the
  // blank at columns 18 and 19.
  EXPECT_EQ(text_error<std::vector<BlockValue>>(R"([{"type":"image"}, 1])"),
            "missing field `mimeType` at line 1 column 19");
  EXPECT_EQ(text_error<std::vector<BlockValue>>(R"([{"type":"image"}])"),
            "missing field `mimeType` at line 1 column 18");

  // The rows show the border between the two passes: faults of the tag carry a position, faults of
  // the variant's own members do not. A repeated type is therefore placed at column 21, a repeated
  // text nowhere.
  const std::vector<Case> blocks = {
      {R"({"type":"text","text":"t"})", "<ok>"},
      {R"({"text":"t"})", "missing field `type` at line 1 column 12"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":"video"})", "unknown variant `video`, expected `text` or `image` at line 1 column 15"},
      // Inside the variant the reader works on a buffered copy: no position of its own.
      {R"({"type":"image","data":"d"})", "missing field `mimeType`"},
      {R"({"type":"image"})", "missing field `mimeType`"},
      {R"({"type":"text","type":"text","text":"t"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text`"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum Block at line 1 column 6"},
  };
  for (const auto& c : blocks) EXPECT_EQ(text_error<BlockValue>(c.text), c.error) << c.text;

  auto h = read_text<Holder>(R"({"content":[{"type":"image","mimeType":"m","data":"d"}],"size":3})");
  ASSERT_TRUE(h.ok());
  // std::get throws if the union holds the other alternative, so this line also checks that the
  // list form was chosen.
  const auto& list = std::get<std::vector<BlockValue>>(h->content.content);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<ImageBlock>(list[0].block).mime_type, "m");
}

TEST(JsonReader, RestKeepsUnknownKeys) {
  struct Options {
    std::optional<std::string> body;
    Value rest;
  } o;
  auto v = parse(R"({"body":"b","x":1,"y":{"z":true}})");
  ASSERT_TRUE(v.ok());
  // Record can be used without a read_json overload, directly on a parsed value. rest gathers the
  // keys that no earlier call named, nested values included, so body is absent from it while x and
  // y are kept whole.
  ReadStatus st = Record(*v, "struct Options").optional("body", o.body).rest(o.rest).finish();
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(o.body, "b");
  EXPECT_EQ(dump(o.rest), R"({"x":1,"y":{"z":true}})");
}

}  // namespace tavik::json::testing
