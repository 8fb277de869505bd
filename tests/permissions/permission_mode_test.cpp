/*
 * Checks the mode names and the predicates over modes, then the cell that holds the current mode
 * and the readers it hands out. The cell tests cover a reader used after its cell is gone and one
 * used while another thread writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "permissions/mode_cell.hpp"
#include "permissions/permission_mode.hpp"

namespace tavik::permissions {
namespace {

TEST(PermissionMode, NamesRoundTripInDeclarationOrder) {
  const char* expected[] = {"acceptEdits", "bypassPermissions", "default", "dontAsk", "plan", "auto", "bubble"};
  // The loop indexes expected by the size of the mode list, so a new mode needs its name here at
  // the same position.
  for (size_t i = 0; i < kAllPermissionModes.size(); ++i) {
    EXPECT_EQ(permission_mode_name(kAllPermissionModes[i]), expected[i]);
    EXPECT_EQ(permission_mode_from_name(expected[i]), kAllPermissionModes[i]);
  }
  EXPECT_EQ(permission_mode_from_name("AcceptEdits"), std::nullopt);
  EXPECT_EQ(permission_mode_from_name(" plan"), std::nullopt);
}

TEST(PermissionMode, CommandLineAndBackgroundSubsets) {
  int selectable = 0;
  for (PermissionMode m : kAllPermissionModes) selectable += selectable_on_command_line(m);
  EXPECT_EQ(selectable, 5);
  EXPECT_FALSE(selectable_on_command_line(PermissionMode::DontAsk));
  EXPECT_FALSE(selectable_on_command_line(PermissionMode::Bubble));
  EXPECT_TRUE(needs_background_acceptance(PermissionMode::BypassPermissions));
  EXPECT_TRUE(needs_background_acceptance(PermissionMode::Auto));
  EXPECT_FALSE(needs_background_acceptance(PermissionMode::Plan));
}

TEST(PermissionModeCell, ReaderSeesLaterChangesAndOutlivesCell) {
  PermissionModeReader reader;
  {
    PermissionModeCell cell;
    reader = cell.reader();
    EXPECT_EQ(reader(), PermissionMode::Default);
    cell.set(PermissionMode::Plan);
    EXPECT_EQ(reader(), PermissionMode::Plan);
  }
  // The cell is destroyed by now, so the reader must itself keep the last value reachable.
  EXPECT_EQ(reader(), PermissionMode::Plan);
}

// The writer alternates between two modes, so a read that yields a third value would be a torn
// one.
TEST(PermissionModeCell, ConcurrentReadsSeeWholeValues) {
  PermissionModeCell cell(PermissionMode::AcceptEdits);
  auto reader = cell.reader();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) cell.set(i % 2 ? PermissionMode::Auto : PermissionMode::AcceptEdits);
    // Set after the last write, this ends the reading loop below.
    stop = true;
  });
  while (!stop) {
    PermissionMode m = reader();
    ASSERT_TRUE(m == PermissionMode::Auto || m == PermissionMode::AcceptEdits);
  }
  writer.join();
}

}  // namespace
}  // namespace tavik::permissions
