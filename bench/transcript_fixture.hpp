/*
 * Builds a synthetic conversation in memory by pushing protocol messages through push_entry in a
 * repeating cycle of four; the index alone decides the content, so equal counts give equal input.
 */
#pragma once
// A long conversation as the interface holds it: users ask, the assistant answers in a few
// markdown lines, runs a shell command, edits a file; about four rows per entry.

#include <string>
#include <vector>

#include "tui/state/transcript_state.hpp"

namespace tavik::bench {

// A count of zero or less returns an empty state. A count that is not a multiple of four stops
// mid-cycle: 6 ends with a prompt (4) and its text answer (5), with no tool call after them.
inline tui::TranscriptState long_conversation(int entries) {
  tui::TranscriptState st;
  for (int i = 0; i < entries; ++i) {
    // The index goes into each uuid behind a letter for its kind, so no two entries share one: u0,
    // a1, t2, t3, u4.
    const std::string id = std::to_string(i);
    if (i % 4 == 0) {
      protocol::UserMessage u;
      u.uuid = "u" + id;
      u.message.content.push_back(protocol::UserTextBlock{"please look at file number " + id});
      tui::state::push_entry(st, u);
    } else if (i % 4 == 1) {
      protocol::AssistantMessage a;
      a.uuid = "a" + id;
      a.message.content.push_back(protocol::AssistantTextBlock{"Looking at it now.\nThe file has **" + id +
                                                               "** lines and one `function` that matters here."});
      tui::state::push_entry(st, a);
    } else {
      protocol::AssistantMessage a;
      a.uuid = "t" + id;
      protocol::AssistantToolUseBlock b;
      b.id = "call" + id;
      // The result is attached below before the push, so the call enters the state already
      // finished, with no later update.
      b.status = protocol::ToolCallStatus::Completed;
      if (i % 4 == 2) {
        b.name = "Bash";
        b.input = json::Value{{"command", "wc -l src/file" + id + ".cpp"}};
        b.tool_call_content = std::vector<protocol::ToolCallContent>{
            protocol::RegularContent{protocol::acp::ContentBlock::text(id + " src/file" + id + ".cpp")}};
      } else {
        const std::string path = "src/file" + id + ".cpp";
        b.name = "Edit";
        b.input = json::Value{{"file_path", path}};
        // Edits fall on 3, 7, 11 and so on, so the new return value is never 1 and the diff always
        // has a changed line.
        b.tool_call_content = std::vector<protocol::ToolCallContent>{
            protocol::DiffContent{path, "int f() {\n  return 1;\n}\n", "int f() {\n  return " + id + ";\n}\n"}};
      }
      a.message.content.push_back(b);
      tui::state::push_entry(st, a);
    }
  }
  return st;
}

}  // namespace tavik::bench
