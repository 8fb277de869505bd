// Execution Cards read back from a plan, the file digests taken for them, the drift found at
// execution start, and the sections the hand-off prompt carries.

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "tui/runner/ultraplan/execution_cards.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// Execution Cards are followed from the text of a plan to the prompt that carries them.
// `refresh_execution_cards` stores the cards and file digests in a `RunState`; `check_hash_drift`
// compares the files with those digests, reports through a `RuntimePolicy` and renews the digests.
// It therefore needs a state that has been refreshed, and each check starts from where the last
// one left off.
void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed when the statement ends and the next
  // digest sees the whole text. Opening it also empties a file that exists.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(UltraplanCards, StepsAreReadWithTheirFilesChangeAndVerify) {
  // Each oddity tests one rule. A files line before the first step belongs to no card, both list
  // marks add to the same card, "none" and the uppercase key add nothing, and an indented heading
  // counts while "###Step" and "####" do not. Blank or unclosed COVERS leaves `covers` unset.
  const std::string plan =
      "intro\n- files: ignored.txt\n"
      "### Step 1: Add parser [COVERS: R1, R2]\n"
      "- files: src/a.txt:10-40, `src/b.txt`; none\r\n"
      "* files: src/c.txt (new file)\n"
      "- FILES: x\n"
      "- change: add it\n"
      "- verify: make test\n"
      "  ### Step 2 [COVERS: ]\n"
      "###Step 9\n"
      "#### Step 9\n"
      "### Step 3 [COVERS: R4\n";
  const auto cards = parse_execution_cards(plan);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0], (ultraplan::ExecutionCard{"1: Add parser", "R1, R2",
                                                {"src/a.txt:10-40", "`src/b.txt`", "src/c.txt (new file)"},
                                                "add it", "make test"}));
  EXPECT_EQ(cards[1], (ultraplan::ExecutionCard{"2", std::nullopt, {}, "", ""}));
  EXPECT_EQ(cards[2].step, "3");
  EXPECT_FALSE(cards[2].covers);
}

TEST(UltraplanCards, DigestsAreTakenAtApprovalAndDriftIsFoundAtExecution) {
  testing::TempDir dir("ultraplan-cards");
  const std::string cwd = dir.path().string();
  write(dir.path() / "src/a.txt", "a");
  write(dir.path() / "src/b.txt", "b");
  write(dir.path() / "src/c.txt", "c");
  const std::string plan =
      "### Step 1 [COVERS:R1]\n- files: src/a.txt:1-2, `src/b.txt`, src/c.txt, src/missing.txt\n- change: x\n- verify: y\n";
  ultraplan::RunState state;
  refresh_execution_cards(cwd, plan, state);
  ASSERT_EQ(state.file_hashes.size(), 3u) << "an unreadable file is left out";
  const std::string a = (dir.path() / "src/a.txt").string();
  ASSERT_TRUE(state.file_hashes.contains(a));

  ultraplan::RuntimePolicy policy;
  check_hash_drift(cwd, plan, state, policy);
  EXPECT_TRUE(policy.hash_drift.empty());
  EXPECT_EQ(policy.execution_cards, state.execution_cards);

  write(dir.path() / "src/a.txt", "changed");
  std::filesystem::remove(dir.path() / "src/c.txt");
  // Copied before the check, because the check overwrites the digest in the state.
  const std::string stored_a = state.file_hashes.at(a);
  check_hash_drift(cwd, plan, state, policy);
  ASSERT_EQ(policy.hash_drift.size(), 2u);
  EXPECT_EQ(policy.hash_drift[0].path, a);
  EXPECT_FALSE(policy.hash_drift[0].missing);
  EXPECT_EQ(policy.hash_drift[0].stored_hash, stored_a);
  EXPECT_TRUE(policy.hash_drift[1].missing);
  EXPECT_NE(state.file_hashes.at(a), stored_a) << "the digests follow the files after the check";

  std::string text;
  append_hash_drift_guard(text, policy.hash_drift);
  EXPECT_NE(text.find("- DEVIATION changed: " + a + " (stored " + stored_a + ", current "), std::string::npos) << text;
  EXPECT_NE(text.find("- DEVIATION missing: " + (dir.path() / "src/c.txt").string() + " (stored "), std::string::npos);
  // The file src/c.txt is still gone, yet it is not reported again. The list in `policy` is also
  // replaced by each check, not added to.
  check_hash_drift(cwd, plan, state, policy);
  EXPECT_TRUE(policy.hash_drift.empty()) << "a second check reports only later changes";
}

TEST(UltraplanCards, SectionsForTheHandOff) {
  std::string text = "P";
  // The second card shows that a missing `covers` drops the bracket, while empty fields keep their
  // labels.
  append_execution_cards(text, {{"1: A", "R1", {"x", "y"}, "c", "v"}, {"2", std::nullopt, {}, "", ""}});
  EXPECT_EQ(text,
            "P\n\n## Execution Cards\n\n### Step 1: A [COVERS:R1]\n- files: x, y\n- change: c\n- verify: v\n"
            "\n### Step 2\n- files: \n- change: \n- verify: \n");
  text.clear();
  append_execution_cards(text, {});
  EXPECT_TRUE(text.starts_with("\n\n## Execution Cards\n\nNo parseable Execution Cards were found")) << text;
  text.clear();
  append_hash_drift_guard(text, {});
  EXPECT_EQ(text, "\n\n## Hash Drift Guard\nNo file hash drift detected for stored Execution Card files.\n");
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
