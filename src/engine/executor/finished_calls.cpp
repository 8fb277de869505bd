#include "engine/executor/finished_calls.hpp"

#include "engine/query/formatting.hpp"
#include "engine/query/transcript.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kUserNotePrefix = "User note after approving this tool call: ";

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
  auto type = output.find("type");
  auto file = output.find("file");
  if (type == output.end() || !type->is_string() || file == output.end() || !file->is_object()) return output;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind != "image" && kind != "pdf" && kind != "parts") return output;
  json::Value compact = json::Value::object();
  // The media type stays: without it a resumed session cannot tell the record is an image.
  for (std::string_view key : {"filePath", "originalSize", "type"}) {
    if (auto it = file->find(key); it != file->end()) compact[std::string(key)] = *it;
  }
  if (kind == "parts") {
    for (std::string_view key : {"count", "outputDir"}) {
      if (auto it = file->find(key); it != file->end()) compact[std::string(key)] = *it;
    }
  }
  return json::Value{{"file", std::move(compact)}, {"type", kind}};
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
  std::vector<api::ContentBlock> stored;
  stored.reserve(batch.blocks.size());
  for (const auto& block : batch.blocks) stored.push_back(transcript::text_only_tool_result(block));
  return transcript::tool_results_entry(api::content_blocks_to_json(stored), batch.structured);
}

}  // namespace tavik::engine::executor
