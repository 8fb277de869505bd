#include "engine/executor/finished_calls.hpp"

#include <algorithm>

#include "engine-core/query/formatting.hpp"
#include "engine-core/query/transcript.hpp"
#include "platform/text/text.hpp"
#include "protocol/tool_output.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kUserNotePrefix = "User note after approving this tool call: ";

// A count the record keeps: the tool's own value when it is a whole number of at least zero.
json::Value non_negative_or_zero(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return *it;
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return *it;
  return 0;
}

}  // namespace

void append_user_note(api::ToolResultContent& content, std::string_view note) {
  const std::string_view trimmed = text::trim(note);
  if (trimmed.empty()) return;
  std::string line(kUserNotePrefix);
  line += trimmed;
  if (auto* plain = std::get_if<std::string>(&content)) {
    if (plain->empty()) {
      *plain = std::move(line);
    } else {
      *plain += "\n\n";
      *plain += line;
    }
  } else {
    std::get<1>(content).emplace_back(api::tool_result::Text{std::move(line)});
  }
}

json::Value render_file_tool_output(std::string_view tool_name, const json::Value& output) {
  if (tool_name != "Read" || !output.is_object()) return output;
  const auto type = output.find("type");
  const auto file = output.find("file");
  const bool has_file = file != output.end() && file->is_object();
  if (auto path = protocol::tool_output::image_file_path(output)) {
    // The media type stays: without it a resumed session cannot tell the record is an image.
    return json::Value{{"type", "image"}, {"file", {{"filePath", *path}, {"type", file->at("type")}}}};
  }
  const std::string_view kind = type != output.end() && type->is_string()
                                    ? std::string_view(type->get_ref<const std::string&>())
                                    : std::string_view();
  const auto path = has_file ? file->find("filePath") : output.end();
  if ((kind == "pdf" || kind == "parts") && has_file && path != file->end() && path->is_string()) {
    json::Value compact{{"filePath", *path}, {"originalSize", non_negative_or_zero(*file, "originalSize")}};
    if (kind == "parts") {
      compact["count"] = non_negative_or_zero(*file, "count");
      auto dir = file->find("outputDir");
      compact["outputDir"] = dir != file->end() && dir->is_string() ? *dir : json::Value("");
    }
    return json::Value{{"type", kind}, {"file", std::move(compact)}};
  }
  // A text read: the file's lines already went to the model in the call's result, so the record
  // keeps only where they came from and how many there were.
  json::Value kept = output;
  kept.erase("content");
  if (has_file) kept["file"].erase("content");
  return kept;
}

void add_finished_call(PendingToolResults& pending, std::string tool_use_id, std::string_view tool_name,
                       const ToolOutcome& outcome) {
  api::block::ToolResult result;
  result.tool_use_id = tool_use_id;
  if (outcome.is_success()) {
    const json::Value& output = outcome.value();
    result.content = formatting::format_tool_result(tool_name, output);
    if (output.is_object()) {
      if (auto note = output.find("permissionExtraText"); note != output.end() && note->is_string()) {
        append_user_note(result.content, note->get_ref<const std::string&>());
      }
    }
    pending.structured.emplace_back(std::move(tool_use_id), render_file_tool_output(tool_name, output));
  } else {
    result.content = outcome.error_text();
    result.is_error = true;
  }
  pending.blocks.emplace_back(std::move(result));
}

json::Value tool_result_batch_value(const PendingToolResults& batch) {
  // The calls finish in any order, but the live conversation, and so the request the model was
  // sent next, holds their results in the order it listed the calls. A row in finish order would
  // differ from that request, and a resumed session would send the model another conversation
  // than the live one did; stored in call order, it sends the same one.
  auto position = [&](const api::ContentBlock& block) {
    const auto* result = std::get_if<api::block::ToolResult>(&block);
    if (!result) return batch.call_order.size();
    auto it = std::find(batch.call_order.begin(), batch.call_order.end(), result->tool_use_id);
    return static_cast<std::size_t>(it - batch.call_order.begin());
  };
  std::vector<const api::ContentBlock*> ordered;
  ordered.reserve(batch.blocks.size());
  for (const auto& block : batch.blocks) ordered.push_back(&block);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const api::ContentBlock* a, const api::ContentBlock* b) { return position(*a) < position(*b); });
  std::vector<api::ContentBlock> stored;
  stored.reserve(batch.blocks.size());
  for (const auto* block : ordered) stored.push_back(transcript::text_only_tool_result(*block));
  return transcript::tool_results_entry(api::content_blocks_to_json(stored), batch.structured);
}

}  // namespace tavik::engine::executor
