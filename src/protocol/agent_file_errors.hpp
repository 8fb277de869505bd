#pragma once
// Failures of agent-file operations that the agents dialog reports after "Save failed: " or
// "Delete failed: ", in their debug text form.

#include <cstdint>
#include <string>
#include <utility>

#include "protocol/debug_text.hpp"

namespace tavik::protocol {

// The agent definition has no file of its own, so there is nothing to save or delete.
enum class AgentFileLocationError : std::uint8_t {
  FlagSettingsHasNoPath,  // comes from the settings given on the command line
  PluginHasNoPath,        // comes from a plugin
  BuiltInHasNoPath,       // built into the program
};

inline void debug_text(std::string& out, AgentFileLocationError error) {
  switch (error) {
    case AgentFileLocationError::FlagSettingsHasNoPath:
      debug_unit(out, "FlagSettingsHasNoPath");
      return;
    case AgentFileLocationError::PluginHasNoPath:
      debug_unit(out, "PluginHasNoPath");
      return;
    case AgentFileLocationError::BuiltInHasNoPath:
      debug_unit(out, "BuiltInHasNoPath");
      return;
  }
}

// A failed agent file operation: the target file already exists, or anything else; each wraps
// one text.
struct AgentFileError {
  enum class Kind : std::uint8_t { FileExists, Other };

  Kind kind = Kind::Other;
  std::string text;

  static AgentFileError file_exists(std::string text) { return {Kind::FileExists, std::move(text)}; }
  static AgentFileError other(std::string text) { return {Kind::Other, std::move(text)}; }

  friend bool operator==(const AgentFileError&, const AgentFileError&) = default;
};

inline void debug_text(std::string& out, const AgentFileError& error) {
  DebugTuple(out, error.kind == AgentFileError::Kind::FileExists ? "FileExists" : "Other").field(error.text).finish();
}

}  // namespace tavik::protocol
