#pragma once
// Reading a shell tool's result text back for display: the stdout, stderr and status of the run.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavik::messages::bash_tool_result_message {

struct BashResult {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> returnCodeInterpretation;
  std::optional<std::string> backgroundTaskId;
  bool isImage = false;
  bool noOutputExpected = false;
};

// Nothing unless the text is a JSON object in which "stdout" or "stderr" holds a string.
std::optional<BashResult> parse_bash_output(std::string_view text);

struct ImagePart {};
struct StdoutPart {
  std::string text;
};
struct StderrPart {
  std::string text;
};
struct NoticePart {
  std::string text;
};
using MessagePart = std::variant<ImagePart, StdoutPart, StderrPart, NoticePart>;

struct MessageInput {
  std::optional<std::uint64_t> duration_ms;
  BashResult result;
  std::size_t columns = 0;
  bool full_output = false;
};

// The parts of the shell result in display order: the image marker alone, or stdout, stderr and,
// when both are empty, one status line; a time-out note last when a duration is given.
std::vector<MessagePart> message_parts(const MessageInput& input);

}  // namespace tavik::messages::bash_tool_result_message
