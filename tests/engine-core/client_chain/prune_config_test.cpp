// The pruning settings of a session and their overrides from the environment.
#include "engine-core/client_chain/prune_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavik::engine::wiring {
namespace {

TEST(PruneConfig, TurnCountsParseAsWholeUnsignedDecimals) {
  const std::vector<std::pair<const char*, std::uint64_t>> good = {
      {"+12", 12}, {"012", 12}, {"0", 0}, {"18446744073709551615", 18446744073709551615ULL}};
  for (auto [text, value] : good) EXPECT_EQ(parse_prune_turns(text), value) << text;
  for (const char* bad :
       {"", "+", "-1", "+-1", "-0", " 12", "12 ", "1e3", "0x10", "18446744073709551616", "12\xff", "1_000"}) {
    EXPECT_FALSE(parse_prune_turns(bad)) << bad;
  }
  EXPECT_FALSE(parse_prune_turns(nullptr));
}

TEST(PruneConfig, EnvironmentOverrides) {
  ::unsetenv("TAVIK_PRUNE_PROTECTED_TURNS");
  ::unsetenv("TAVIK_PRUNE_MAX_AGE_TURNS");
  EXPECT_EQ(prune_config_from_env(), (context_prune::PruneConfig{4, 8, 4}));

  ::setenv("TAVIK_PRUNE_MAX_AGE_TURNS", "20", 1);
  EXPECT_EQ(prune_config_from_env(), (context_prune::PruneConfig{4, 20, 20}));

  ::setenv("TAVIK_PRUNE_PROTECTED_TURNS", "+2", 1);
  ::setenv("TAVIK_PRUNE_MAX_AGE_TURNS", "twenty", 1);
  EXPECT_EQ(prune_config_from_env(), (context_prune::PruneConfig{2, 8, 4}));
  ::unsetenv("TAVIK_PRUNE_PROTECTED_TURNS");
  ::unsetenv("TAVIK_PRUNE_MAX_AGE_TURNS");
}

}  // namespace
}  // namespace tavik::engine::wiring
