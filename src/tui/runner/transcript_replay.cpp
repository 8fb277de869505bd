#include "tui/runner/transcript_replay.hpp"

#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/tool_output.hpp"
#include "protocol/transcript_row.hpp"
#include "tui/input/directory_mentions.hpp"
#include "tui/render/projection.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::transcript_replay";

// Tool calls that only keep the model's books; the replay does not show them.
bool bookkeeping_tool(std::string_view name) {
  for (std::string_view n : {"TaskGet", "TaskList", "TaskStop", "TodoWrite", "TaskCreate", "TaskUpdate", "ToolSearch",
                             "EnterPlanMode", "AskUserQuestion"}) {
    if (name == n) return true;
  }
  return false;
}

bool is_runtime_context_reminder(std::string_view text) {
  text = text::trim(text);
  return text.size() > 17 && text.starts_with("<system-reminder>") &&
         text.find("<runtime_context>") != std::string_view::npos && text.ends_with("</system-reminder>");
}

bool json_true(const json::Value& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The plain text of a row that no longer parses: `message.content` as a non-blank string.
std::optional<std::string> recoverable_text(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto message = value.find("message");
  if (message == value.end() || !message->is_object()) return std::nullopt;
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::nullopt;
  std::string text = content->get<std::string>();
  if (text::trim(text).empty()) return std::nullopt;
  return text;
}

// A Read of a text file is stored without its lines (they are in the model's result already); the
// record still has a "file" object.
bool read_record_without_lines(const json::Value& record) {
  if (!record.is_object()) return false;
  auto file = record.find("file");
  return file != record.end() && file->is_object() && !file->contains("content");
}

// The text the model got for a call: a string, or the text parts of a list.
std::string tool_result_text(const json::Value& block) {
  auto content = block.find("content");
  if (content == block.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string text;
  if (content->is_array())
    for (const auto& part : *content)
      if (part.is_object() && part.value("type", "") == "text") text += part.value("text", "");
  return text;
}

// The model reads a text Read as the tool's whole output in JSON, perhaps followed by an approval
// note; the first JSON value of that text is the output with its lines.
std::optional<json::Value> read_output_from_model_text(const std::string& text) {
  if (!text.starts_with("{")) return std::nullopt;
  std::istringstream in(text);
  json::Value value;
  try {
    in >> value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto file = value.find("file");
  if (file == value.end() || !file->is_object()) return std::nullopt;
  auto lines = file->find("content");
  if (lines == file->end() || !lines->is_string()) return std::nullopt;
  return value;
}

}  // namespace

ReplayCounts replay_transcript(TranscriptState& transcript, std::vector<session::TranscriptEntry> rows) {
  ReplayCounts counts;
  counts.total = rows.size();
  std::unordered_map<std::string, json::Value> results;
  for (const auto& row : rows) {
    if (!row.value.is_object()) continue;
    auto it = row.value.find("toolUseResults");
    if (it == row.value.end() || !it->is_object()) continue;
    for (auto r = it->begin(); r != it->end(); ++r) results[r.key()] = r.value();
  }
  // Live, a failed call is drawn as failed; its stored result keeps only the error flag, which
  // the call's own row would otherwise lose after a resume.
  std::unordered_set<std::string> failed;
  std::unordered_map<std::string, std::string> model_texts;  // of Read records stored without lines
  for (const auto& row : rows) {
    if (row.entry_type != "user" || !row.value.is_object()) continue;
    auto message = row.value.find("message");
    if (message == row.value.end() || !message->is_object()) continue;
    auto content = message->find("content");
    if (content == message->end() || !content->is_array()) continue;
    for (const auto& block : *content) {
      if (!block.is_object() || block.value("type", "") != "tool_result") continue;
      auto id = block.find("tool_use_id");
      if (id == block.end() || !id->is_string()) continue;
      const auto& key = id->get_ref<const std::string&>();
      if (json_true(block, "is_error")) {
        failed.insert(key);
      } else if (auto r = results.find(key); r != results.end() && read_record_without_lines(r->second)) {
        model_texts[key] = tool_result_text(block);
      }
    }
  }
  for (auto& row : rows) {
    std::vector<promptinput::DirectoryMention> listed;
    auto parsed = protocol::read_transcript_row(row.value);
    protocol::Message message;
    if (parsed) {
      message = std::move(parsed).value();
    } else {
      auto text = recoverable_text(row.value);
      const bool user = row.entry_type == "user";
      if (!text || (!user && row.entry_type != "assistant")) {
        log::debug(
            kTarget, "replay: skipped unrecoverable entry",
            {{"entry_type", row.entry_type}, {"uuid", row.uuid.value_or("")}, {"error", parsed.error().message()}});
        ++counts.skipped_deser;
        continue;
      }
      ++counts.recovered;
      if (user) {
        protocol::UserMessage m;
        m.uuid = row.uuid.value_or("");
        m.message.content.push_back(protocol::UserTextBlock{*text});
        // The turn executor writes the reminders it injects with a plain-text body, which the
        // typed reading refuses; the row still says it is the program's, and that must hold after
        // the rebuild, or a resumed session shows them as prompts the user typed.
        if (json_true(row.value, "isMeta")) m.is_meta = true;
        message = std::move(m);
      } else {
        protocol::AssistantMessage m;
        m.uuid = row.uuid.value_or("");
        m.message.content.push_back(protocol::AssistantTextBlock{*text});
        message = std::move(m);
      }
    }
    if (auto* user = message.get_if<protocol::UserMessage>()) {
      bool tool_result = false;
      for (const auto& b : user->message.content) tool_result |= b.get_if<protocol::UserToolResultBlock>() != nullptr;
      if (tool_result) {
        ++counts.skipped_tool_result;
        continue;
      }
      const bool meta = user->is_meta.value_or(false) || (row.value.is_object() && row.value.contains("message") &&
                                                          json_true(row.value["message"], "isMeta"));
      if (json_true(row.value, "runtimeContext")) continue;
      if (user->message.content.size() == 1) {
        if (const auto* t = user->message.content.front().get_if<protocol::UserTextBlock>();
            t && is_runtime_context_reminder(t->text))
          continue;
      }
      if (meta && !transcript::is_compaction_summary(*user)) continue;
      // The listing of the directories a prompt mentioned went to the model as a block of its
      // own; the transcript shows it as the attachment rows it was live.
      auto& content = user->message.content;
      if (content.size() >= 2)
        if (const auto* t = content.back().get_if<protocol::UserTextBlock>()) {
          listed = input::parse_listing_block(t->text);
          if (!listed.empty()) content.pop_back();
        }
    } else if (auto* assistant = message.get_if<protocol::AssistantMessage>()) {
      auto& blocks = assistant->message.content;
      if (blocks.empty()) continue;
      std::erase_if(blocks, [](const protocol::AssistantContentBlock& b) {
        const auto* call = b.get_if<protocol::AssistantToolUseBlock>();
        return call && bookkeeping_tool(call->name);
      });
      if (blocks.empty()) continue;
      if (!failed.empty()) {
        for (auto& block : blocks)
          if (auto* call = block.get_if<protocol::AssistantToolUseBlock>(); call && failed.contains(call->id))
            call->status = protocol::ToolCallStatus::Failed;
      }
      if (!results.empty()) {
        for (auto& block : blocks) {
          auto* call = block.get_if<protocol::AssistantToolUseBlock>();
          if (call == nullptr) continue;
          auto r = results.find(call->id);
          if (r == results.end()) continue;
          std::optional<json::Value> full;
          if (call->name == "Read")
            if (auto t = model_texts.find(call->id); t != model_texts.end()) full = read_output_from_model_text(t->second);
          call->tool_call_content = protocol::tool_output::render_tool_output(full ? *full : r->second);
          // The files the call touched, as the live update named them.
          call->locations = protocol::tool_output::tool_output_paths(r->second);
          call->raw_output = r->second;
        }
      }
    } else if (!message.get_if<protocol::SystemMessage>() && !message.get_if<protocol::AttachmentRow>()) {
      continue;
    }
    const std::string timestamp = row.timestamp.value_or("");
    const std::string uuid = row.uuid.value_or("");
    state::apply_stream_event(transcript, PushEntry{std::move(message)});
    ++counts.committed;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      protocol::AttachmentRow a;
      a.uuid = uuid + "-directory-" + std::to_string(i);
      a.timestamp = timestamp;
      a.attachment = json::Value{{"type", "directory"},
                                 {"path", listed[i].path},
                                 {"content", listed[i].content},
                                 {"displayPath", listed[i].display_path}};
      state::apply_stream_event(transcript, PushEntry{protocol::Message(std::move(a))});
    }
  }
  log::info(kTarget, "replay: transcript entries processed",
            {{"total", std::to_string(counts.total)},
             {"committed", std::to_string(counts.committed)},
             {"recovered", std::to_string(counts.recovered)},
             {"skipped_tool_result", std::to_string(counts.skipped_tool_result)},
             {"skipped_deser", std::to_string(counts.skipped_deser)}});
  return counts;
}

}  // namespace tavik::tui::runner
