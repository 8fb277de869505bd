#pragma once
// Provider-neutral model content: the blocks of every message sent to a model and of every
// answer, whatever the wire protocol. The set follows the Riradidud Messages content model
// (text, image, tool use, tool result, thinking) widened by server-side tool calls, web search
// results and generated images.
//
// Variant order is part of the contract (other code switches on the index). Blocks own their
// texts and JSON values; copying a block copies everything.
//
// One JSON form (`content_block_to_json`) is used both for the Riradidud request body and for
// request-shape digests; it is written through the transcript records' builders so that the
// wire form and the recorded form cannot drift apart. The system never reads this form back.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::api {

// The inline payload of an image or document.
struct MediaSource {
  std::string kind;        // encoding of `data`, written under the key `type` ("base64")
  std::string media_type;  // "image/png", "application/pdf", ...
  std::string data;

  // The only encoding the system makes itself.
  static MediaSource base64(std::string media_type, std::string data) {
    return MediaSource{"base64", std::move(media_type), std::move(data)};
  }
};

struct WebSearchResultItem {
  std::string title;
  std::string url;
  std::optional<std::string> snippet;
};

// The content of a tool result when it is not plain text.
namespace tool_result {
struct Text {
  std::string text;
};
struct Image {
  MediaSource source;
};
struct Document {
  MediaSource source;
};
}  // namespace tool_result

using ToolResultContentBlock = std::variant<tool_result::Text, tool_result::Image, tool_result::Document>;

// A tool result's content: plain text (index 0) or a list of blocks (index 1).
using ToolResultContent = std::variant<std::string, std::vector<ToolResultContentBlock>>;

namespace block {
struct Text {
  std::string text;
};
struct Image {
  MediaSource source;
};
// A call of a client-side tool; `input` is the tool's argument object.
struct ToolUse {
  std::string id;
  std::string name;
  json::Value input;
};
struct ToolResult {
  std::string tool_use_id;
  ToolResultContent content;
  bool is_error = false;
};
struct Thinking {
  std::string thinking;
  std::optional<std::string> signature;
};
// A tool call the provider runs itself (its web search tool, for one).
struct ServerToolUse {
  std::string id;
  std::string name;
  json::Value input;
};
struct WebSearchResult {
  std::string tool_use_id;
  std::vector<WebSearchResultItem> results;
  std::optional<json::Value> raw_content;  // the provider's content value as received
};
struct GeneratedImage {
  std::string id;
  std::optional<std::string> status;
  std::optional<std::string> revised_prompt;
  std::string media_type;
  std::string data;  // Base64
  std::optional<std::string> saved_path;
};
}  // namespace block

using ContentBlock = std::variant<block::Text, block::Image, block::ToolUse, block::ToolResult, block::Thinking,
                                  block::ServerToolUse, block::WebSearchResult, block::GeneratedImage>;

// The JSON form of one block: an object with the variant's `type` tag and its fields; optional
// fields are left out when absent, `is_error` only when true. Keys come out in ascending byte
// order when written.
json::Value content_block_to_json(const ContentBlock& block);

// The input of a tool call as a request sends it: the stored input when it is a JSON object,
// else an empty object. A call cut off while its input streamed is stored as the partial text;
// sent as it is, every later request of the session would be refused.
const json::Value& wire_tool_input(const json::Value& input);
// One element per block, in order.
json::Value content_blocks_to_json(const std::vector<ContentBlock>& blocks);
json::Value tool_result_content_to_json(const ToolResultContent& content);

// One hit of a provider's web search result content: an object with string `title` and `url`.
// The snippet is `encrypted_content` when that key is present (a string, else none), otherwise
// `snippet` by the same rule. Anything unusable gives none.
std::optional<WebSearchResultItem> parse_web_search_item(const json::Value& element);

}  // namespace tavik::api
