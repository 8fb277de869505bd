// The pruning settings of a session and their overrides from the environment.
#include "engine-core/client_chain/prune_config.hpp"
#include "platform/base/environment.hpp"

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
  tavik::env::set_override("TAVIK_PRUNE_PROTECTED_TURNS", std::nullopt);
  tavik::env::set_override("TAVIK_PRUNE_MAX_AGE_TURNS", std::nullopt);
  EXPECT_EQ(prune_config_from_env(), (context_prune::PruneConfig{4, 8, 4}));

  tavik::env::set_override("TAVIK_PRUNE_MAX_AGE_TURNS", "20");
  EXPECT_EQ(prune_config_from_env(), (context_prune::PruneConfig{4, 20, 20}));

  tavik::env::set_override("TAVIK_PRUNE_PROTECTED_TURNS", "+2");
  tavik::env::set_override("TAVIK_PRUNE_MAX_AGE_TURNS", "twenty");
  EXPECT_EQ(prune_config_from_env(), (context_prune::PruneConfig{2, 8, 4}));
  tavik::env::set_override("TAVIK_PRUNE_PROTECTED_TURNS", std::nullopt);
  tavik::env::set_override("TAVIK_PRUNE_MAX_AGE_TURNS", std::nullopt);
}

}  // namespace
}  // namespace tavik::engine::wiring
