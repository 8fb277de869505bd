#pragma once
// The protocol content block (`acp::ContentBlock`): one piece of content in the Agent Client
// Protocol's vocabulary, carried by agent message chunks, queued user messages, tool-call
// content items and the prompt of `session/prompt`.
//
// JSON form: one object whose `type` ("text", "image", "audio", "resource", "resource_link")
// names the kind, the kind's keys beside it. Reading: the record is read from a value parsed
// first, so `type` may also be the kind's position (0 to 4); keys a kind does not name are
// dropped; an optional key given as null is none; a missing required key fails with
// "missing field `k`", reported in declared order. Writing never fails: a none is left out (never
// null), annotations are copied unchanged, and keys come out in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/reader.hpp"
#include "protocol/enums.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::protocol::acp {

struct TextContent {
  std::string text;
  std::optional<json::Value> annotations;  // carried through, never looked into

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const TextContent&, const TextContent&);
};

struct ImageContent {
  std::string mime_type;
  std::string data;  // as the peer encoded it; neither decoded nor checked
  std::optional<std::string> uri;
  std::optional<json::Value> annotations;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const ImageContent&, const ImageContent&);
};

struct AudioContent {
  std::string mime_type;
  std::string data;
  std::optional<json::Value> annotations;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const AudioContent&, const AudioContent&);
};

// The body of an embedded resource. `text` and `blob` are independent: a body may hold both or
// neither.
struct ResourceBody {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  std::optional<std::string> blob;

  friend bool operator==(const ResourceBody&, const ResourceBody&) = default;
};

// An embedded resource; it has no annotations.
struct ResourceContent {
  ResourceBody resource;

  friend bool operator==(const ResourceContent&, const ResourceContent&) = default;
};

// A link to a resource that the block does not embed.
struct ResourceLinkContent {
  std::string uri;
  std::string name;
  std::optional<std::string> mime_type;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::uint64_t> size;
  std::optional<json::Value> annotations;

  // Defined in the .cpp: it compares JSON values.
  friend bool operator==(const ResourceLinkContent&, const ResourceLinkContent&);
};

struct ContentBlock
    : TaggedUnion<ContentBlockKind, TextContent, ImageContent, AudioContent, ResourceContent, ResourceLinkContent> {
  using TaggedUnion::TaggedUnion;

  // A text block without annotations.
  static ContentBlock text(std::string text) { return TextContent{std::move(text), std::nullopt}; }
};

json::ReadStatus read_json(const json::Node& n, TextContent& out);
json::ReadStatus read_json(const json::Node& n, ImageContent& out);
json::ReadStatus read_json(const json::Node& n, AudioContent& out);
json::ReadStatus read_json(const json::Node& n, ResourceBody& out);
json::ReadStatus read_json(const json::Node& n, ResourceContent& out);
json::ReadStatus read_json(const json::Node& n, ResourceLinkContent& out);
json::ReadStatus read_json(const json::Node& n, ContentBlock& out);

// One block as a JSON object (keys in ascending byte order).
json::Value serialize_content_block(const ContentBlock& block);

// A JSON array of the written blocks, in list order.
json::Value serialize_content_blocks(const std::vector<ContentBlock>& blocks);

// Reads one block, or a list of blocks (a JSON array; the first failing element fails the list),
// from a value parsed first.
Result<ContentBlock> read_content_block(const json::Value& value);
Result<std::vector<ContentBlock>> read_content_blocks(const json::Value& value);

}  // namespace tavik::protocol::acp
