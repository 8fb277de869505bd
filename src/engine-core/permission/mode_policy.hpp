#pragma once
// How the session's permission mode settles a question a tool asks before any person sees it.
// Only Ask checks are settled here: a tool's own allow or deny stands in every mode.
//
//   default, bubble      ask the person
//   auto                 run without asking, unless the tool is AskUserQuestion or the call is a
//                        shell command that changes git's stash, deletes files or throws away
//                        changes, or cannot be taken apart (tools-core/shell_classification.hpp)
//   acceptEdits          run file edits (Write, Edit) of files inside the working directory or
//                        an additional directory without asking; ask for everything else
//   bypassPermissions    run without asking, except a shell line that cannot be taken apart
//   plan                 refuse file edits (nothing changes until the plan is approved); ask for
//                        everything else
//   dontAsk              refuse every call that would need a question
// The tools whose question is their purpose (AskUserQuestion, EnterPlanMode, ExitPlanMode) are
// always asked, except in dontAsk mode, which refuses them as well.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission_mode.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions {

enum class ModeVerdict : std::uint8_t { Ask, Allow, Deny };

struct ModeSettlement {
  ModeVerdict verdict = ModeVerdict::Ask;
  std::string message;  // with Deny: the reason the model reads
};

// The facts of one asking call the mode looks at.
struct AskingCall {
  std::string_view tool_name;
  const json::Value& input;  // the input the call would run with
  std::optional<std::filesystem::path> cwd;
  const std::vector<std::string>& additional_directories;
};

ModeSettlement settle_ask_by_mode(PermissionMode mode, const AskingCall& call);

// Auto mode alone: true when the call runs without asking.
bool auto_mode_approves(std::string_view tool_name, const json::Value& input);

// Write, Edit and their aliases.
bool is_file_edit_tool(std::string_view tool_name);

// Whether `path` (absolute) lies inside `dir` or is it, compared component by component after
// lexical normalisation ("." and ".." folded); byte for byte.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace tavik::permissions
