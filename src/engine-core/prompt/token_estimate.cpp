#include "engine-core/prompt/token_estimate.hpp"

#include <limits>
#include <variant>
#include "platform/base/overloaded.hpp"

namespace tavik::engine::context_manager {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kImageTokens = 2000;
// Inside a tool result the flat charges are byte figures, rounded together with the texts.
constexpr std::uint64_t kResultImageBytes = 8000;
constexpr std::uint64_t kResultDocumentBytes = 16000;

std::uint64_t tool_result_tokens(const api::ToolResultContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return text_tokens(*text);
  std::uint64_t bytes = 0;
  for (const auto& part : std::get<1>(content)) {
    bytes = saturating_add(
        bytes, std::visit(Overloaded{
                              [](const api::tool_result::Text& t) -> std::uint64_t { return t.text.size(); },
                              [](const api::tool_result::Image&) { return kResultImageBytes; },
                              [](const api::tool_result::Document&) { return kResultDocumentBytes; },
                          },
                          part));
  }
  return quarter_bytes(bytes);
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::uint64_t quarter_bytes(std::uint64_t bytes) { return saturating_add(bytes, 3) / 4; }

std::uint64_t estimate_json_tokens(const json::Value& value) {
  std::string scratch;
  scratch.reserve(128);
  json::dump_to(scratch, value);  // the writer never throws
  return quarter_bytes(scratch.size());
}

std::uint64_t estimate_block_tokens(const api::ContentBlock& block) {
  return std::visit(Overloaded{
                        [](const api::block::Text& b) { return text_tokens(b.text); },
                        [](const api::block::Thinking& b) { return text_tokens(b.thinking); },
                        [](const api::block::Image&) { return kImageTokens; },
                        [](const api::block::ToolUse& b) {
                          return saturating_add(text_tokens(b.name), estimate_json_tokens(b.input));
                        },
                        [](const api::block::ServerToolUse& b) {
                          return saturating_add(text_tokens(b.name), estimate_json_tokens(b.input));
                        },
                        [](const api::block::ToolResult& b) { return tool_result_tokens(b.content); },
                        [](const api::block::WebSearchResult& b) {
                          std::uint64_t sum = 0;
                          for (const auto& r : b.results) {
                            std::uint64_t entry = saturating_add(text_tokens(r.title), text_tokens(r.url));
                            if (r.snippet) entry = saturating_add(entry, text_tokens(*r.snippet));
                            sum = saturating_add(sum, entry);
                          }
                          if (b.raw_content) sum = saturating_add(sum, estimate_json_tokens(*b.raw_content));
                          return sum;
                        },
                        [](const api::block::GeneratedImage& b) -> std::uint64_t {
                          return b.revised_prompt ? text_tokens(*b.revised_prompt) : 0;
                        },
                    },
                    block);
}

std::uint64_t estimate_message_tokens(const std::vector<api::ModelMessage>& messages) {
  std::uint64_t total = 0;
  for (const auto& m : messages) {
    std::uint64_t blocks = 0;
    for (const auto& b : m.content) blocks = saturating_add(blocks, estimate_block_tokens(b));
    total = saturating_add(total, 4);
    total = saturating_add(total, blocks);
  }
  return total;
}

std::uint64_t estimate_tool_tokens(const std::vector<api::ToolDefinition>& tools) {
  std::uint64_t total = 0;
  for (const auto& t : tools) {
    total = saturating_add(total, estimate_json_tokens(t.input_schema));
    total = saturating_add(total, text_tokens(t.name));
    total = saturating_add(total, text_tokens(t.description));
  }
  return total;
}

}  // namespace tavik::engine::context_manager
