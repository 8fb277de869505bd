#include "engine-core/prompt/token_estimate.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include "engine-core/prompt/shared_schemas.hpp"
#include "platform/base/overloaded.hpp"
#include "platform/json/shared_value.hpp"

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

// What a tool's input schema costs, kept by tool name with the schema it was measured on. A turn
// estimates its request several times, and its projected tools carry the schemas the turns before
// had (`shared_schema`): those are the kept ones themselves, found by their address. A schema made
// elsewhere that is written alike a kept one is told so by a walk that writes nothing, a fraction
// of writing it out, and kept in its place; one unlike every kept one of its name is measured and
// kept in place of the oldest.
class SchemaTokens {
 public:
  std::uint64_t of(const std::string& name, const json::SharedValue& schema) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = kept_.find(name); it != kept_.end()) {
        // Held here, a kept schema's address cannot be another value's.
        for (const Kept& kept : it->second.variants) {
          if (&kept.schema.get() == &schema.get()) return kept.tokens;
        }
        for (Kept& kept : it->second.variants) {
          if (tool_projection::written_alike(kept.schema, schema)) {
            kept.schema = schema;
            return kept.tokens;
          }
        }
      }
    }
    const std::uint64_t tokens = estimate_json_tokens(schema);
    std::lock_guard lock(mutex_);
    Slot& slot = kept_[name];
    if (slot.variants.size() < kVariants) {
      slot.variants.push_back(Kept{schema, tokens});
    } else {
      slot.variants[slot.oldest] = Kept{schema, tokens};
      slot.oldest = (slot.oldest + 1) % kVariants;
    }
    return tokens;
  }

 private:
  // Sessions of one process may offer one tool with a few schemas (a filtered agent list, say).
  static constexpr std::size_t kVariants = 4;
  struct Kept {
    json::SharedValue schema;
    std::uint64_t tokens = 0;
  };
  struct Slot {
    std::vector<Kept> variants;
    std::size_t oldest = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Slot, std::less<>> kept_;
};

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
  static SchemaTokens schemas;
  std::uint64_t total = 0;
  for (const auto& t : tools) {
    total = saturating_add(total, schemas.of(t.name, t.input_schema));
    total = saturating_add(total, text_tokens(t.name));
    total = saturating_add(total, text_tokens(t.description));
  }
  return total;
}

}  // namespace tavik::engine::context_manager
