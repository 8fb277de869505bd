#pragma once
// The pieces that tool-call reports carry: content items (`ToolCallContent`: a diff, a terminal,
// or a protocol content block), the places in files that a call touches (`ToolCallLocation`),
// and the JSON forms of `ToolCallStatus` and `ToolKind` (enums.hpp).
//
// Content items are tagged by `type` ("diff", "terminal", "content"; read from a value parsed
// first, the positions 0 to 2 select them too). A diff always writes `oldText`, as null when
// there is no old text; every other none is left out. A location writes `line` only when it has
// one. Objects are written with their keys in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "protocol/content_block.hpp"
#include "protocol/enums.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::protocol {

struct DiffContent {
  std::string path;
  std::optional<std::string> old_text;  // none for a new file
  std::string new_text;

  friend bool operator==(const DiffContent&, const DiffContent&) = default;
};

struct TerminalContent {
  std::string terminal_id;

  friend bool operator==(const TerminalContent&, const TerminalContent&) = default;
};

struct RegularContent {
  acp::ContentBlock content;

  friend bool operator==(const RegularContent&, const RegularContent&) = default;
};

struct ToolCallContent : TaggedUnion<ToolCallContentKind, DiffContent, TerminalContent, RegularContent> {
  using TaggedUnion::TaggedUnion;
};

struct ToolCallLocation {
  std::string path;
  std::optional<std::uint64_t> line;  // carried as the writer set it; not adjusted

  friend bool operator==(const ToolCallLocation&, const ToolCallLocation&) = default;
};

json::ReadStatus read_json(const json::Node& n, DiffContent& out);
json::ReadStatus read_json(const json::Node& n, TerminalContent& out);
json::ReadStatus read_json(const json::Node& n, RegularContent& out);
json::ReadStatus read_json(const json::Node& n, ToolCallContent& out);
json::ReadStatus read_json(const json::Node& n, ToolCallLocation& out);

json::Value serialize_tool_call_content(const ToolCallContent& item);
json::Value serialize_tool_call_contents(const std::vector<ToolCallContent>& items);
json::Value serialize_tool_call_location(const ToolCallLocation& location);
json::Value serialize_tool_call_locations(const std::vector<ToolCallLocation>& locations);

// The spelling of a status as a JSON string ("pending", "in_progress", "completed", "failed").
json::Value tool_call_status_as_str(ToolCallStatus status);

}  // namespace tavik::protocol
