#pragma once
// Logging can be installed only once per process, so every test in the interface's test binary
// that captures the log installs it with these same directives, whichever of them runs first.

namespace tavik::testing {

inline constexpr const char* kTuiTestLogDirectives =
    "warn,tavik::tui::runner::paste_burst_pipeline=debug,tavik::tui::runner::event_loop_entry=debug,"
    "tavik::tui::runner::transcript_replay=debug,tavik_tool::agent_registry=debug,tavik::tui::file_scanner=debug";

}  // namespace tavik::testing
