// The manifest's checklist rows, the ledger as a manifest of its own, and the coverage markers of
// a plan.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "types/ultraplan/manifest.hpp"

namespace tavik::ultraplan {
namespace {

// Returns the parser's message, or an empty string when the text parses. A test that expects a
// message therefore also fails when a bad row is accepted.
std::string error_of(std::string_view text) {
  auto parsed = parse_manifest_items(text);
  if (auto* e = std::get_if<ManifestParseError>(&parsed)) return e->text();
  return "";
}

TEST(UltraplanManifest, ChecklistRowsAreReadWithTheirLinesAndFencesAndProseSkipped) {
  const std::string text =
      "# Title\n"
      "prose - [ ] not a row\n"
      "  - [x] R-1.a: Title \n"
      "```\n"
      "- [ ] R9: fenced\n"
      "~~~\n"
      "- [ ] R2:No blank\n"
      "- [ ]text\n"
      "- [ ]\n"
      "- [X] R3: Last";
  auto parsed = parse_manifest_items(text);
  ASSERT_TRUE(std::holds_alternative<std::vector<ManifestItem>>(parsed)) << error_of(text);
  const auto& items = std::get<std::vector<ManifestItem>>(parsed);
  ASSERT_EQ(items.size(), 3u);
  // Line numbers are 1-based and count every line, fences and prose included. The last field is
  // true for ticked and unticked rows alike, so it does not record the tick; ID and title lose the
  // blanks around them.
  EXPECT_EQ(items[0], (ManifestItem{"R-1.a", "Title", 3, true}));
  EXPECT_EQ(items[1], (ManifestItem{"R2", "No blank", 7, true}));
  EXPECT_EQ(items[2], (ManifestItem{"R3", "Last", 10, true}));
  EXPECT_TRUE(std::get<std::vector<ManifestItem>>(parse_manifest_items("# just prose\n")).empty());
}

TEST(UltraplanManifest, BadRowsNameTheirLine) {
  // A row without a colon, one with an empty ID and one with a blank title share a single message;
  // only a malformed ID gets its own.
  EXPECT_EQ(error_of("- [ ] R1\n"), "invalid manifest item on line 1: expected '- [ ] ID: title' with a non-empty ID and title");
  EXPECT_EQ(error_of("x\n- [ ] : Title\n"),
            "invalid manifest item on line 2: expected '- [ ] ID: title' with a non-empty ID and title");
  EXPECT_EQ(error_of("- [ ] R1:   \n"), "invalid manifest item on line 1: expected '- [ ] ID: title' with a non-empty ID and title");
  EXPECT_EQ(error_of("- [ ] R 1: Title\n"),
            "invalid manifest item on line 1: invalid ID 'R 1'; use only ASCII letters, digits, '_', '-', or '.'");
  // The error names the line of the repeat, 7, and not that of the first use, 3.
  EXPECT_EQ(error_of("a\nb\n- [ ] R1: x\nc\nd\ne\n- [ ] R1: y\n- [ ] r1: z\n"), "duplicate manifest item ID 'R1' on line 7");
}

TEST(UltraplanManifest, TheLedgerRendersAsAManifestHashedOverItsJson) {
  // An empty ledger gives no snapshot at all, not a snapshot with no items.
  EXPECT_FALSE(render_requirement_ledger({}));
  const std::vector<LedgerEntry> ledger{{"R2", "Ship \"it\"", LedgerSource::Question, 1},
                                        {"R1", "Test", LedgerSource::UserFeedback, 2}};
  // The hash is taken over this text, so key order and escaping matter: keys come alphabetically
  // and quotes in a title are escaped.
  EXPECT_EQ(ledger_json_text(ledger),
            R"([{"id":"R2","round_added":1,"source":"question","title":"Ship \"it\""},)"
            R"({"id":"R1","round_added":2,"source":"user_feedback","title":"Test"}])");
  const auto snapshot = render_requirement_ledger(ledger);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->source_path, "ledger");
  EXPECT_EQ(snapshot->display_path, "Requirement ledger");
  // A SHA-256 digest is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(snapshot->content_sha256.size(), 64u);
  ASSERT_EQ(snapshot->items.size(), 2u);
  // Items keep the ledger's order and are not sorted by ID, so R2 stays ahead of R1. The title is
  // the plain text again, without the JSON escapes.
  EXPECT_EQ(snapshot->items[0], (ManifestItem{"R2", "Ship \"it\"", 1, true}));
  EXPECT_EQ(snapshot->items[1], (ManifestItem{"R1", "Test", 2, true}));
}

TEST(UltraplanManifest, CoverageMarkersAreTakenExactlyAsWritten) {
  // R3 carries false in its last field, which keeps it out of the missing list when no marker
  // names it; a marker for it still counts as covered.
  const ManifestSnapshot m{"m.md", "/m.md", "m.md", "", {{"R1", "a", 1, true}, {"R2", "b", 2, true}, {"R3", "c", 3, false}}};
  struct Case {
    const char* plan;
    PlanCoverage expected;
  };
  // The expected lists are covered, missing and unknown IDs. A repeated marker counts once, and an
  // ID is neither trimmed nor split at commas, so " R1" and "R1,R2" are unknown and R1 stays
  // missing. An empty marker adds nothing, one without its closing bracket is ignored, and a code
  // fence does not hide a marker.
  const Case cases[] = {
      {"[COVERS:R1] [COVERS:R1] [COVERS:R2]", {{"R1", "R2"}, {}, {}}},
      {"[COVERS: R1] [COVERS:R1,R2] [COVERS:]", {{}, {"R1", "R2"}, {" R1", "R1,R2"}}},
      {"[COVERS:R3] [COVERS:R2", {{"R3"}, {"R1", "R2"}, {}}},
      {"```\n[COVERS:R2]\n```\n[COVERS:Z]", {{"R2"}, {"R1"}, {"Z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_EQ(parse_covers_markers(c.plan, m), c.expected);
  }
  // With no items to match, a well-formed ID can only be unknown, and nothing is missing.
  EXPECT_EQ(parse_covers_markers("[COVERS:R1]", ManifestSnapshot{}), (PlanCoverage{{}, {}, {"R1"}}));
}

}  // namespace
}  // namespace tavik::ultraplan
