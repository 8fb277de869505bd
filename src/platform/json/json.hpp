#pragma once
// JSON values, the strict parser for untrusted text, the writers and JSON Lines helpers.
//
// Values are nlohmann's: `Value` (= nlohmann::json) keeps object keys in ascending byte order and
// is what values built at run time use; `OrderedValue` (= nlohmann::ordered_json) keeps insertion
// order and is for small typed records written in their declared field order (its lookups are
// linear: never use it for large generic objects).
//
// The parser is our own rather than nlohmann's so that untrusted input is handled the way the
// system's messages describe it: nesting is limited (127 levels; the 128th is refused before
// any recursion, so hostile input cannot exhaust the stack), text after the value is refused
// ("trailing characters"), strings must be valid UTF-8, and every error text ends with
// " at line L column C" (1-based line; column = bytes into the line, counting the offending byte).
// "-0" reads as the floating value -0.0; integers that fit u64 (or i64 when negative) stay
// integers, other numbers become doubles; a number too large for a double is an error.
// A key given twice keeps its last value.
//
// The writers never throw: bytes that are not valid UTF-8 are written as U+FFFD (one per
// maximal invalid subpart); doubles are written in their shortest round-trip form ("0.1",
// "1e300", "-0.0", "5e-324"; an integral double keeps ".0"); NaN and infinities as null.
// Strings escape only the quotation mark, the reverse solidus and control characters.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace tavik::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

// Where a parsed value and, for an object, each of its keys stood in the source text. Filled
// only on request (typed reading from text needs it for positions and duplicate keys).
struct KeyPosition {
  std::string key;
  std::size_t key_end;  // offset just past the key's closing quotation mark
};

struct NodePosition {
  std::size_t begin = 0;          // offset of the value's first byte
  std::size_t end = 0;            // offset just past its last byte
  std::vector<KeyPosition> keys;  // objects only: every key in document order, repeats included
};

class SourceMap {
 public:
  const NodePosition* find(const Value* node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  void set(const Value* node, NodePosition position) { nodes_[node] = std::move(position); }

  // The text the positions refer to.
  std::string_view text() const { return text_; }
  void set_text(std::string_view text) { text_ = text; }

 private:
  std::unordered_map<const Value*, NodePosition> nodes_;
  std::string_view text_;
};

// Line and column of a byte offset, as the error texts give them.
struct LineColumn {
  std::size_t line;
  std::size_t column;
};
LineColumn line_column(std::string_view text, std::size_t offset);

// " at line L column C" for `offset` in `text`.
std::string position_suffix(std::string_view text, std::size_t offset);

inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON value from untrusted text (see the contract above). White space (space, tab,
// line feed, carriage return) may surround it.
Result<Value> parse(std::string_view text);

// A parsed value together with the positions of its parts; the value lives on the heap so the
// positions, keyed by node address, stay valid when the document moves.
class Document {
 public:
  const Value& root() const { return *root_; }
  Value& root() { return *root_; }
  const SourceMap& positions() const { return *positions_; }
  std::string_view text() const { return text_; }

 private:
  friend Result<Document> parse_document(std::string_view text);
  std::unique_ptr<Value> root_;
  std::unique_ptr<SourceMap> positions_;
  std::string_view text_;
};

// Parses like `parse` and records positions. The document refers to `text`, which must outlive it.
Result<Document> parse_document(std::string_view text);

// Deep equality that keeps integer and floating kinds apart (1 and 1.0 differ; nlohmann's ==
// treats them as equal); signed and unsigned integers of the same value are equal.
bool strict_equal(const Value& a, const Value& b);

// ---- Writing -----------------------------------------------------------------------------------

// Compact form: no white space between tokens.
std::string dump(const Value& value);
std::string dump(const OrderedValue& value);
void dump_to(std::string& out, const Value& value);
void dump_to(std::string& out, const OrderedValue& value);

// Pretty form: two-space indentation, "key": value, empty containers as {} and [].
std::string dump_pretty(const Value& value);
std::string dump_pretty(const OrderedValue& value);

// A JSON string literal for `text` (quoted, escaped, invalid UTF-8 replaced).
std::string quote(std::string_view text);
void quote_to(std::string& out, std::string_view text);

// The shortest text that reads back as `value`, as the writer puts it ("1.0", "0.1", "1e300").
std::string format_double(double value);

// ---- JSON Lines --------------------------------------------------------------------------------

// The lines of a buffer: split at line feeds, a carriage return before a line feed dropped, no
// empty piece after a final line feed. `number` counts from 1. Views point into `buffer`.
struct Line {
  std::size_t number;
  std::string_view text;
};
std::vector<Line> split_lines(std::string_view buffer);

// Calls `fn(number, text)` for each line of `buffer` without building a vector.
template <class Fn>
void for_each_line(std::string_view buffer, Fn&& fn) {
  std::size_t number = 0;
  while (!buffer.empty()) {
    const std::size_t nl = buffer.find('\n');
    std::string_view line = buffer.substr(0, nl);
    buffer.remove_prefix(nl == std::string_view::npos ? buffer.size() : nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(++number, line);
  }
}

// One line's outcome: its value, or the parse error (the caller decides whether to skip it).
struct ParsedLine {
  std::size_t number;
  Result<Value> value;
};

// Parses every line that is not blank (only white space) of a JSON Lines buffer. A bad line
// does not stop the others.
std::vector<ParsedLine> parse_lines(std::string_view buffer);

}  // namespace tavik::json
