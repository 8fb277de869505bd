// The /status report's lines.

#include "tui/runner/status_report.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::runner {
namespace {

TEST(StatusReport, NineSessionLinesThenTheUpdateStatus) {
  // Fields not set here show their defaults: Screen, vim mode disabled, MCP client not connected,
  // and no title or ultraplan line.
  StatusFacts facts;
  facts.provider = "scripted";
  facts.model = "m-1";
  facts.cwd = "/w";
  facts.active_agents = 3;
  facts.active_tasks = 1;
  // The report turns the \r\n into \n and drops the final newline.
  facts.update_status = "Current version: 0.1.2\r\nLatest: none\n";
  EXPECT_EQ(status_text(facts),
            "Session status\nprovider: scripted\nmodel: m-1\ncwd: /w\nui mode: Screen\nvim mode: disabled\n"
            "MCP client: not connected\nactive agents: 3\nactive background tasks: 1\n\nUpdate status\n"
            "Current version: 0.1.2\nLatest: none");

  // The same facts carry on from here, so the provider, model, directory and counts stay as they
  // were.
  facts.inline_mode = true;
  facts.vim_mode = "NORMAL";
  facts.mcp_client = true;
  facts.session_title = "Fix the parser";
  // With no update text the heading remains and ends the report, with no newline after it.
  facts.update_status.clear();
  EXPECT_EQ(status_text(facts),
            "Session status\nprovider: scripted\nmodel: m-1\ncwd: /w\nui mode: Inline\nvim mode: NORMAL\n"
            "MCP client: present\nactive agents: 3\nactive background tasks: 1\nsession title: Fix the parser\n\n"
            "Update status");
  // Adds its line after the session title, still ahead of the blank line before the update
  // heading.
  facts.ultraplan_phase = "Researching";
  EXPECT_EQ(status_text(facts),
            "Session status\nprovider: scripted\nmodel: m-1\ncwd: /w\nui mode: Inline\nvim mode: NORMAL\n"
            "MCP client: present\nactive agents: 3\nactive background tasks: 1\nsession title: Fix the parser\n"
            "ultraplan: Researching\n\nUpdate status");
  facts.ultraplan_phase.reset();
  // Set but empty, which must leave the line out just as an unset title does.
  facts.session_title = "";
  EXPECT_EQ(status_text(facts).find("session title"), std::string::npos) << "an empty title is no title";
}

}  // namespace
}  // namespace tavik::tui::runner
