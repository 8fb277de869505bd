/*
 * Reads a shell result from JSON and turns it into the parts to display. Parsing fills in defaults
 * for absent or mistyped fields, so choosing the parts needs no knowledge of the JSON.
 */
#include "messages/shell_output.hpp"

#include <nlohmann/json.hpp>

namespace tavik::messages::bash_tool_result_message {
namespace {

std::string drop_leading_newlines(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '\n' || s[i] == '\r')) ++i;
  return s.substr(i);
}

}  // namespace

std::optional<BashResult> parse_bash_output(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    // The type is tested first because get would throw on a value that is not a string.
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // Only a JSON true counts; the string "true" or the number 1 reads as false.
  auto truth = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() && it->get<bool>();
  };
  const auto out = str("stdout");
  const auto err = str("stderr");
  if (!out && !err) return std::nullopt;
  BashResult r;
  r.stdout_text = out.value_or(std::string());
  r.stderr_text = err.value_or(std::string());
  r.returnCodeInterpretation = str("returnCodeInterpretation");
  r.backgroundTaskId = str("backgroundTaskId");
  r.isImage = truth("isImage");
  r.noOutputExpected = truth("noOutputExpected");
  return r;
}

std::vector<MessagePart> message_parts(const MessageInput& in) {
  std::vector<MessagePart> parts;
  // Returns at once, so an image result drops its text and gets no time-out note either.
  if (in.result.isImage) {
    parts.emplace_back(ImagePart{});
    return parts;
  }
  const std::string out = drop_leading_newlines(in.result.stdout_text);
  const std::string err = drop_leading_newlines(in.result.stderr_text);
  if (!out.empty()) parts.emplace_back(StdoutPart{out});
  if (!err.empty()) parts.emplace_back(StderrPart{err});
  // Tested after the leading newlines are dropped, so output of newlines alone also gets a status
  // line. The background notice outranks the return code's meaning, which outranks "Done".
  if (out.empty() && err.empty()) {
    if (in.result.backgroundTaskId) {
      parts.emplace_back(NoticePart{"Running in the background (↓ to manage)"});
    } else if (in.result.returnCodeInterpretation && !in.result.returnCodeInterpretation->empty()) {
      parts.emplace_back(NoticePart{*in.result.returnCodeInterpretation});
    } else if (in.result.noOutputExpected) {
      parts.emplace_back(NoticePart{"Done"});
    } else {
      parts.emplace_back(NoticePart{"(No output)"});
    }
  }
  if (in.duration_ms) {
    // Whole seconds, rounded down: 1999 ms reads "1s".
    parts.emplace_back(NoticePart{"Command timed out after " + std::to_string(*in.duration_ms / 1000) + "s"});
  }
  return parts;
}

}  // namespace tavik::messages::bash_tool_result_message
