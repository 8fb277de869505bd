#pragma once
// Channel entries given with --channels and --dangerously-load-development-channels. The entry
// and its parser belong to the MCP client's channel gate, which is what decides on them; the
// launch options only carry them to the run mode.

#include "mcp/channel_gate.hpp"

namespace tavik::launch {

using ChannelEntry = mcp::ChannelEntry;
using ChannelEntryError = mcp::ChannelEntryError;
using mcp::parse_channel_entries;

}  // namespace tavik::launch
