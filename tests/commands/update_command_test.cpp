// Reading the forms of /update.
#include <gtest/gtest.h>

#include "commands/update_command.hpp"

namespace tavik::commands {
namespace {

// Two kinds of failure are kept apart. A line that is not this command at all, such as "/updates"
// or "/update:check", gives nullopt. Once the command word matches, a missing, unknown or surplus
// word gives Kind::Invalid instead, so "/update channel" and "/update skip now" are both refused
// as this command.
TEST(UpdateCommandTest, ReadsEachFormAndRefusesExtraWords) {
  using K = UpdateCommand::Kind;
  using A = UpdateCommand::AutoMode;
  struct Case {
    const char* line;
    std::optional<UpdateCommand> want;
  } cases[] = {
      {"/update", UpdateCommand{K::Status}},
      {"/update   ", UpdateCommand{K::Status}},
      {"/update status", UpdateCommand{K::Status}},
      {"/update STATUS", UpdateCommand{K::Status}},
      {"/update check", UpdateCommand{K::Check}},
      {"/update skip", UpdateCommand{K::Skip}},
      {"/update channel Stable", UpdateCommand{K::Channel, "stable"}},
      {"/update channel nightly", UpdateCommand{K::Channel, "nightly"}},
      {"/update auto", UpdateCommand{K::Auto, "", A::Status}},
      {"/update auto on", UpdateCommand{K::Auto, "", A::On}},
      {"/update auto-install on", UpdateCommand{K::Auto, "", A::On}},
      {"/update auto OFF", UpdateCommand{K::Auto, "", A::Off}},
      {"/update auto status", UpdateCommand{K::Auto, "", A::Status}},
      {"/update skip now", UpdateCommand{K::Invalid}},
      {"/update check again", UpdateCommand{K::Invalid}},
      {"/update channel", UpdateCommand{K::Invalid}},
      {"/update channel latest beta", UpdateCommand{K::Invalid}},
      {"/update auto maybe", UpdateCommand{K::Invalid}},
      {"/update auto on now", UpdateCommand{K::Invalid}},
      {"/update frobnicate", UpdateCommand{K::Invalid}},
      {"/updates", std::nullopt},
      {"/update:check", std::nullopt},
      {"update", std::nullopt},
  };
  // STATUS and OFF must read like their lower-case forms, and a channel name comes back
  // lower-cased: "/update channel Stable" must equal {Channel, "stable"}. The line is streamed so
  // a failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(parse_update_command(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace tavik::commands
