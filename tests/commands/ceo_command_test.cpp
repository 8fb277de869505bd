// `/ceo` as typed: on, off (any letter case), a task with its case kept, and the lines that are
// not the command at all and so go to the model as written.
#include <gtest/gtest.h>

#include "commands/ceo_command.hpp"

namespace tavik::commands {
namespace {

TEST(CeoCommand, TypedLines) {
  using K = CeoCommand::Kind;
  struct Row {
    const char* line;
    std::optional<K> kind;
    const char* task = "";
  };
  const Row rows[] = {
      {"/ceo", K::On},
      {"/ceo on", K::On},
      {"/ceo ON", K::On},
      {"/ceo    ", K::On},  // the submission trims the end; spaces alone are no task
      {"/ceo off", K::Off},
      {"/ceo Off", K::Off},
      {"/ceo   off  ", K::Off},
      {"/ceo Refactor the parser", K::Task, "Refactor the parser"},
      {"/ceo   Turn it OFF later ", K::Task, "Turn it OFF later"},
      {"/ceo offline", K::Task, "offline"},
      {"/ceox", std::nullopt},
      {"/ceo:", std::nullopt},
      {"/CEO", std::nullopt},
      {" /ceo", std::nullopt},
      {"ceo", std::nullopt},
      {"/ce", std::nullopt},
  };
  for (const Row& r : rows) {
    auto got = parse_ceo_command(r.line);
    ASSERT_EQ(got.has_value(), r.kind.has_value()) << r.line;
    if (!got) continue;
    EXPECT_EQ(got->kind, *r.kind) << r.line;
    EXPECT_EQ(got->task, r.task) << r.line;
  }
}

}  // namespace
}  // namespace tavik::commands
