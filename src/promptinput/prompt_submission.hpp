#pragma once
// What the composer hands to the engine for one prompt: the text the transcript shows, the text
// the model receives when it differs, the images and the directories mentioned with @. Built by
// the interface's dispatch; carried through the prompt queue unchanged.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/history_entry.hpp"
#include "session/prompt_executor.hpp"

namespace tavik::promptinput {

struct DirectoryMention {
  std::string path;          // absolute
  std::string content;       // the listing, or why it could not be listed
  std::string display_path;  // as the user typed it

  friend bool operator==(const DirectoryMention&, const DirectoryMention&) = default;
};

struct PromptSubmission {
  std::string display_text;
  std::vector<protocol::StoredPastedContent> images;
  std::vector<DirectoryMention> directory_mentions;
  std::vector<std::pair<std::string, std::optional<std::string>>> context_pairs;
  std::optional<std::string> model_text;
  std::optional<std::string> id;  // assigned once, when the prompt is recorded or queued
  std::optional<session::TurnToolPolicy> tool_policy;
};

}  // namespace tavik::promptinput
