/*
 * Tests the teams dialog as a state machine without drawing it. teams_key_for turns a terminal key
 * into a TeamsKey, actions_for_key applies that to a TeamsDialogState and returns the actions to
 * carry out, and replace_members swaps in a fresh list of rows. The dialog only names its actions,
 * so the tests can turn the state and the result into one line of text and compare that. The
 * helpers member, dialog and outcome build the input and that line.
 */
#include "tui/input/teams_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::input {
namespace {

TeamsDialogMember member(std::string name, TeammateStatus status, bool has_pane = false, bool hidden = false) {
  TeamsDialogMember m;
  // The key's prefix tells the two sorts of teammate apart in the expected lines: "%cat" has a
  // pane, "t-bob" has none.
  m.key = has_pane ? "%" + name : "t-" + name;
  m.agent_id = name + "@crew";
  // The move comes after key and agent_id are built, because both are made from name.
  m.name = std::move(name);
  m.status = status;
  m.has_pane = has_pane;
  m.hidden = hidden;
  m.backend_type = has_pane ? "tmux" : "in-process";
  // In these tests a teammate is either live in the process or has a pane, never both, which lets
  // the Enter cases cover the two ways to show output.
  m.live = !has_pane;
  return m;
}

TeamsDialogState dialog(std::vector<TeamsDialogMember> members) {
  TeamsDialogState s;
  s.team_name = "crew";
  s.members = std::move(members);
  return s;
}

// What a key did, in one line: the view, the selection, the actions and the close flag.
std::string outcome(const TeamsDialogState& s, const TeamsKeyResult& r) {
  // The selected index is printed in the detail view too, because leaving that view changes it.
  std::string out = s.detail ? "detail " + *s.detail : std::string("list");
  out += " @" + std::to_string(s.selected);
  for (const auto& a : r.actions) {
    // Each action prints just the fields its receiver needs to find the target. An action for all
    // panes carries the team and no teammate.
    switch (a.kind) {
      case TeamsAction::Kind::Kill:
        out += " kill(" + a.team_name + "," + a.name + "," + a.agent_id + "," + a.key + ")";
        break;
      case TeamsAction::Kind::Shutdown:
        out += " shutdown(" + a.name + "," + a.key + ")";
        break;
      case TeamsAction::Kind::SetHidden:
        out += std::string(a.hide ? " hide(" : " show(") + a.name + "," + a.key + ")";
        break;
      case TeamsAction::Kind::SetAllHidden:
        out += std::string(a.hide ? " hide-all(" : " show-all(") + a.team_name + ")";
        break;
      case TeamsAction::Kind::ViewOutput:
        out += " view(" + a.name + "," + a.agent_id + "," + a.key + ")";
        break;
    }
  }
  if (r.close_dialog) out += " close";
  return out;
}

// One scenario: the starting rows, selection and view, then the keys pressed in turn.
struct KeyCase {
  const char* name;
  std::vector<TeamsDialogMember> members;
  std::size_t selected;
  std::optional<std::string> detail;
  std::vector<TeamsKey> keys;
  std::string expected;  // after the last key
};

TEST(TeamsDialogKeys, EachKeyMovesTheViewAndNamesItsActions) {
  const auto ann = member("ann", TeammateStatus::Idle);
  const auto bob = member("bob", TeammateStatus::Running);
  const auto cat = member("cat", TeammateStatus::Idle, true);
  const auto dan = member("dan", TeammateStatus::Running, true, true);
  // Several rows start in bob's detail view at row 1 and end at "list @0": leaving that view by
  // Back, Kill or ToggleHidden puts the selection on the first row. A kill from the list keeps its
  // row. The toggle for all panes leaves the view open. It hides while at least one pane shows and
  // shows only when all are hidden, so cat shown and dan hidden gives hide-all. Pruning goes by
  // idle status in row order, with or without a pane, and therefore takes ann and cat.
  const std::vector<KeyCase> cases = {
      {"down stops at the last row", {ann, bob}, 0, {}, {TeamsKey::Next, TeamsKey::Next, TeamsKey::Next}, "list @1"},
      {"down on an empty list", {}, 0, {}, {TeamsKey::Next}, "list @0"},
      {"up stops at the first row", {ann, bob}, 1, {}, {TeamsKey::Previous, TeamsKey::Previous}, "list @0"},
      {"enter opens the selected teammate", {ann, bob}, 1, {}, {TeamsKey::Enter}, "detail bob @1"},
      {"enter on an empty list", {}, 0, {}, {TeamsKey::Enter}, "list @0"},
      {"enter in a paned teammate's view shows its output",
       {ann, cat},
       1,
       "cat",
       {TeamsKey::Enter},
       "detail cat @1 view(cat,cat@crew,%cat) close"},
      {"enter in a live teammate's view shows its output",
       {ann, bob},
       1,
       "bob",
       {TeamsKey::Enter},
       "detail bob @1 view(bob,bob@crew,t-bob) close"},
      {"enter in the view of a teammate gone from the rows", {ann}, 1, "bob", {TeamsKey::Enter}, "detail bob @1"},
      {"back leaves the detail view", {ann, bob}, 1, "bob", {TeamsKey::Back}, "list @0"},
      {"back in the list does nothing here", {ann, bob}, 1, {}, {TeamsKey::Back}, "list @1"},
      {"kill the selected teammate", {ann, bob}, 1, {}, {TeamsKey::Kill}, "list @1 kill(crew,bob,bob@crew,t-bob)"},
      {"kill from the detail view returns to the list",
       {ann, bob},
       1,
       "bob",
       {TeamsKey::Kill},
       "list @0 kill(crew,bob,bob@crew,t-bob)"},
      {"shutdown the selected teammate", {ann, bob}, 0, {}, {TeamsKey::Shutdown}, "list @0 shutdown(ann,t-ann)"},
      {"hide a shown pane", {ann, cat}, 1, {}, {TeamsKey::ToggleHidden}, "list @1 hide(cat,%cat)"},
      {"show a hidden pane", {ann, dan}, 1, {}, {TeamsKey::ToggleHidden}, "list @1 show(dan,%dan)"},
      {"no pane: no action, but the detail view is left", {ann, bob}, 1, "bob", {TeamsKey::ToggleHidden}, "list @0"},
      {"hide all while one pane shows", {ann, cat, dan}, 0, {}, {TeamsKey::ToggleAllHidden}, "list @0 hide-all(crew)"},
      {"show all when every pane is hidden",
       {ann, dan},
       0,
       "ann",
       {TeamsKey::ToggleAllHidden},
       "detail ann @0 show-all(crew)"},
      {"hide all without panes", {ann, bob}, 0, {}, {TeamsKey::ToggleAllHidden}, "list @0"},
      {"prune kills the idle ones in order",
       {ann, bob, cat, dan},
       3,
       {},
       {TeamsKey::PruneIdle},
       "list @3 kill(crew,ann,ann@crew,t-ann) kill(crew,cat,cat@crew,%cat)"},
      {"prune with nobody idle", {bob, dan}, 0, {}, {TeamsKey::PruneIdle}, "list @0"},
  };
  for (const auto& c : cases) {
    TeamsDialogState s = dialog(c.members);
    s.selected = c.selected;
    s.detail = c.detail;
    TeamsKeyResult last;
    // The state carries over from key to key but the result is overwritten, so a row with several
    // keys sees only the last key's actions.
    for (TeamsKey k : c.keys) last = actions_for_key(s, k);
    EXPECT_EQ(outcome(s, last), c.expected) << c.name;
  }
}

TEST(TeamsDialogKeys, AReloadKeepsTheSelectionInRangeAndLeavesAVanishedTeammate) {
  TeamsDialogState s = dialog({member("ann", TeammateStatus::Idle), member("bob", TeammateStatus::Running),
                               member("cat", TeammateStatus::Idle)});
  s.selected = 2;
  s.detail = "cat";
  // Three rows become two, so index 2 is pulled back to 1. The detail view is held by name and not
  // by index, which is why cat stays open after moving up a row.
  replace_members(s, {member("ann", TeammateStatus::Idle), member("cat", TeammateStatus::Running)});
  EXPECT_EQ(s.selected, 1u);
  EXPECT_EQ(s.detail, "cat");  // still there, so still shown

  // With cat gone the detail view closes, since there is no teammate left for it to show.
  replace_members(s, {member("ann", TeammateStatus::Idle)});
  EXPECT_FALSE(s.detail.has_value());
  EXPECT_EQ(s.selected, 0u);

  // On an empty list the index rests at 0 although no row has it, so callers must check
  // selected_member for null.
  replace_members(s, {});
  EXPECT_EQ(s.selected, 0u);
  EXPECT_EQ(s.selected_member(), nullptr);
}

TEST(TeamsDialogKeys, OnlyTheDialogsKeysAreRead) {
  using term::KeyCode;
  using term::KeyEvent;
  struct Case {
    KeyEvent key;
    std::optional<TeamsKey> expected;
  };
  // Case is ignored for k, s and p but not for h, where the capital acts on all panes. A letter
  // held with Control is not the dialog's key.
  const std::vector<Case> cases = {
      {KeyEvent::key(KeyCode::Down), TeamsKey::Next},
      {KeyEvent::key(KeyCode::Up), TeamsKey::Previous},
      {KeyEvent::key(KeyCode::Enter), TeamsKey::Enter},
      {KeyEvent::key(KeyCode::Left), TeamsKey::Back},
      {KeyEvent::key(KeyCode::Esc), TeamsKey::Back},
      {KeyEvent::character(U'k'), TeamsKey::Kill},
      {KeyEvent::character(U'K'), TeamsKey::Kill},
      {KeyEvent::character(U's'), TeamsKey::Shutdown},
      {KeyEvent::character(U'S'), TeamsKey::Shutdown},
      {KeyEvent::character(U'h'), TeamsKey::ToggleHidden},
      {KeyEvent::character(U'H'), TeamsKey::ToggleAllHidden},
      {KeyEvent::character(U'p'), TeamsKey::PruneIdle},
      {KeyEvent::character(U'P'), TeamsKey::PruneIdle},
      {KeyEvent::character(U'x'), std::nullopt},
      {KeyEvent::character(U'k', term::mods::kControl), std::nullopt},
      {KeyEvent::key(KeyCode::Right), std::nullopt},
  };
  for (const auto& c : cases) {
    // Both parts of the key are printed as numbers, since a key such as Down has no letter to
    // show.
    EXPECT_EQ(teams_key_for(c.key), c.expected) << static_cast<int>(c.key.code) << " " << static_cast<int>(c.key.ch);
  }
}

}  // namespace
}  // namespace tavik::tui::input
