/*
 * Writes the hand-off block as plain text and measures it. The body is put together first from the
 * request's modes, the optional instructions and the optional task description; its hash then goes
 * into the opening tag around it. The size and token figures are taken from the finished text.
 */
#include "agents/context_capsule.hpp"

#include <limits>
#include <memory>

#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace tavik::agents {

std::uint32_t estimate_capsule_tokens(std::string_view text) {
  std::uint64_t ascii = 0, other = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedScalar d = text::decode_at(text, pos);
    // A reported length of zero still advances one byte, otherwise the loop would not end.
    pos += d.length == 0 ? 1 : d.length;
    if (d.scalar < 0x80) {
      ++ascii;
    } else {
      ++other;
    }
  }
  // Five ASCII characters and two others give 2 + (5 + 3) / 4 = 4 tokens.
  const std::uint64_t tokens = other + (ascii + 3) / 4;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(tokens > kMax ? kMax : tokens);
}

tool::ContextCapsule build_context_capsule(const tool::ContextRequest& context, const json::Value& metadata) {
  std::string body = "handoff_model: frozen_parent_context_capsule\n";
  body += "context_mode: " + std::string(tool::context_mode_name(context.mode)) + "\n";
  body += "tool_results: " + std::string(tool::tool_results_mode_name(context.include_tool_results)) + "\n";
  body += "file_context: " + std::string(tool::file_context_mode_name(context.include_files)) + "\n";
  if (context.instructions) body += "instructions:\n" + std::string(text::trim(*context.instructions)) + "\n";
  if (metadata.is_object()) {
    auto it = metadata.find("description");
    if (it != metadata.end() && it->is_string()) {
      body += "parent_task_description:\n" + std::string(text::trim(it->get_ref<const std::string&>())) + "\n";
    }
  }
  body +=
      "policy: Observations below are parent-context facts only. Do not replay historical tool calls, tool results, "
      "or side effects. Inspect current files before editing.\n";

  tool::ContextCapsule capsule;
  // Hashed before the tags are added, because the opening tag contains the id.
  capsule.id = text::sha256_hex(body);
  // The body ends with a line feed and another follows it, so an empty line stands before the
  // closing tag.
  auto text = std::make_shared<std::string>("<ContextCapsule id=\"stable:" + capsule.id + "\" version=\"1\">\n" + body +
                                            "\n</ContextCapsule>");
  // Both figures cover the tags as well as the body, and are read before `text` is moved into the
  // capsule.
  capsule.estimated_tokens = estimate_capsule_tokens(*text);
  capsule.text_len = text->size();
  capsule.text = std::move(text);
  return capsule;
}

}  // namespace tavik::agents
