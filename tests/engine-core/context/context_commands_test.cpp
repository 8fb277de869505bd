#include "engine-core/context/context_commands.hpp"

#include <gtest/gtest.h>

namespace {

namespace cp = tavik::engine::context_prune;

std::string kind_of(const std::optional<cp::PruneCommand>& c) {
  if (!c) return "none";
  if (std::holds_alternative<cp::PruneHelp>(*c)) return "help";
  if (std::holds_alternative<cp::PruneContext>(*c)) return "context";
  if (std::holds_alternative<cp::PruneStatsCommand>(*c)) return "stats";
  if (const auto* s = std::get_if<cp::PruneSweep>(&*c))
    return s->count ? "sweep " + std::to_string(*s->count) : "sweep";
  switch (std::get<cp::PruneManual>(*c).mode) {
    case cp::PruneManual::Mode::On:
      return "manual on";
    case cp::PruneManual::Mode::Off:
      return "manual off";
    case cp::PruneManual::Mode::Toggle:
      break;
  }
  return "manual toggle";
}

TEST(PruneCommand, Recognition) {
  const std::pair<const char*, const char*> cases[] = {
      {"/prune", "help"},
      {"/prune  \t", "help"},
      {"/prune  stats", "stats"},
      {"/prune context", "context"},
      {"/prune Stats", "none"},
      {"/prunes", "none"},
      {"/prune ", "help"},  // right-trimmed first
      {"/prune sweep 12 extra", "sweep 12"},
      {"/prune sweep", "sweep"},
      {"/prune sweep twelve", "sweep"},
      {"/prune sweep +5", "sweep 5"},
      {"/prune sweep 0", "sweep 0"},
      {"/prune sweep 99999999999999999999", "sweep"},
      {"/prune manual", "manual toggle"},
      {"/prune manual yes", "manual toggle"},
      {"/prune manual true", "manual on"},
      {"/prune manual off", "manual off"},
      {"/prune bogus", "none"},
      {" /prune", "none"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(kind_of(cp::parse_prune_command(line)), expected) << line;
}

TEST(PruneCommand, SweepAndLevelChanges) {
  auto state = cp::new_prune_state(cp::PruneLevel::Conservative, 100000);
  EXPECT_EQ(cp::handle_prune_command(*state, cp::PruneSweep{0}),
            "Sweep queued (count: 0). Tool results will be cleared on the next model request.");
  EXPECT_EQ(state->sweep->load(), 0);
  EXPECT_EQ(cp::handle_prune_command(*state, cp::PruneSweep{std::nullopt}),
            "Sweep queued (count: all). Tool results will be cleared on the next model request.");
  EXPECT_EQ(state->sweep->load(), -1);
  cp::handle_prune_command(*state, cp::PruneSweep{7});
  EXPECT_EQ(state->sweep->load(), 7);

  // From conservative a toggle goes off, then aggressive, then off.
  const cp::PruneManual toggle{cp::PruneManual::Mode::Toggle};
  EXPECT_EQ(cp::handle_prune_command(*state, toggle), "Context pruning toggled: conservative \xE2\x86\x92 off");
  EXPECT_EQ(cp::handle_prune_command(*state, toggle), "Context pruning toggled: off \xE2\x86\x92 aggressive");
  EXPECT_EQ(cp::handle_prune_command(*state, toggle), "Context pruning toggled: aggressive \xE2\x86\x92 off");
  EXPECT_EQ(cp::handle_prune_command(*state, cp::PruneManual{cp::PruneManual::Mode::On}),
            "Context pruning set to aggressive (manual mode on).");
  EXPECT_EQ(cp::read_level(*state), cp::PruneLevel::Aggressive);
  EXPECT_EQ(cp::handle_prune_command(*state, cp::PruneStatsCommand{}),
            "Prune level: aggressive\nRequests: 0 | Tool results cleared: 0 | Duplicates removed: 0 | Error inputs "
            "purged: 0 | Thinking cleared: 0 | Messages truncated: 0");
  const std::string help = cp::handle_prune_command(*state, cp::PruneHelp{});
  EXPECT_EQ(help.size(), 288u);
  EXPECT_TRUE(help.ends_with("on=aggressive, off=off"));
}

TEST(CompactCommand, Recognition) {
  struct Case {
    const char* line;
    bool matches;
    std::optional<std::string> instructions;
  };
  const Case cases[] = {
      {"/compact", true, std::nullopt},
      {"/compact:", true, std::nullopt},
      {"/compact :: ", true, std::nullopt},
      {"/compact: keep the API notes", true, "keep the API notes"},
      {"/compact  keep  spacing inside ", true, "keep  spacing inside"},
      {"/compacting", false, std::nullopt},
      {"/compac", false, std::nullopt},
      {"please /compact", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = cp::parse_compact_command(c.line);
    ASSERT_EQ(parsed.has_value(), c.matches) << c.line;
    if (parsed) EXPECT_EQ(parsed->instructions, c.instructions) << c.line;
  }
}

// The reply describes the state before the request; a second request replaces the first one's
// instructions.
TEST(CompactCommand, RequestsACompactionForTheNextModelRequest) {
  auto state = cp::new_prune_state(cp::PruneLevel::Conservative, 100000);
  const std::string reply = cp::handle_compact_command(*state, std::string("  keep notes "));
  EXPECT_EQ(reply,
            "Manual compact triggered. Old messages will be compacted on the next model request.\n\nCompact "
            "instructions:\nkeep notes\n\nBefore compact:\n" +
                cp::status_label(*state->context) +
                "\n\nCumulative stats: Requests: 0 | Tool results cleared: 0 | "
                "Duplicates removed: 0 | Error inputs purged: 0 | Thinking cleared: 0 | Messages truncated: 0");
  EXPECT_EQ(cp::run_context_command(*state, "/compact second"),
            std::optional<std::string>(cp::handle_compact_command(*state, std::string("second"))));
  auto taken = state->context->take_manual_compact();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, std::optional<std::string>("second"));
  EXPECT_FALSE(state->context->take_manual_compact().has_value());
  EXPECT_EQ(cp::run_context_command(*state, "tell me about /compact"), std::nullopt);
}

}  // namespace
