#pragma once
// A workflow script's metadata: its first statement `export const meta = {...}`, a plain object
// literal read without running the script. The literal is checked as text, turned into JSON and
// read into `WorkflowMeta`; the rest of the script, the body, is what a run evaluates (so `meta`
// is not defined while the script runs).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::workflow {

inline constexpr std::size_t kMaxScriptBytes = 524288;

struct WorkflowPhase {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> model;
};

struct WorkflowMeta {
  std::string name;
  std::string description;
  std::optional<std::string> title;
  std::optional<std::string> when_to_use;
  std::vector<WorkflowPhase> phases;
  std::optional<std::string> default_model;
};

struct ParsedScript {
  WorkflowMeta meta;
  std::string body;
};

// The metadata and the body, or the message naming what is wrong.
Result<ParsedScript> parse_meta(std::string_view script);

// A phase as the snapshot and the review show it: {title, detail?, model?}.
json::Value phase_json(const WorkflowPhase& phase);

}  // namespace tavik::workflow
