// The hand-off block of a fresh worker: exact text per setting, and an id that is the digest of the
// body, so equal settings give equal blocks and any change of the instructions a new id.
#include "tool/handoff_capsule.hpp"

#include <gtest/gtest.h>

#include "platform/text/sha256.hpp"

namespace tavik::tool {
namespace {

// The expected wording is spelled out here, not read from the code under test, so a changed byte
// there fails the comparison. Each case's body starts with this paragraph.
constexpr const char* kModel =
    "Handoff model: fresh worker runtime with curated semantic context. Do not replay prior tool calls or side "
    "effects; treat any observations as facts only.\n";
constexpr const char* kCompact =
    "Expected context: compact semantic handoff only. The parent did not attach a raw transcript in this MVP.\n";
// Expected whenever tool results are requested, as summary or as facts, and left out when they are
// none.
constexpr const char* kToolPolicy =
    "Tool fact policy: previously observed tool outputs may be summarized as facts, but historical "
    "Bash/Edit/Write/MCP/HTTP mutations must not be re-executed unless explicitly needed for this task.\n";
// Expected for both file references and file contents, and left out when the file context is none.
constexpr const char* kFilePolicy =
    "File context policy: rely on explicit file paths and snippets in the task prompt; inspect current files before "
    "editing.\n";

// Takes the turn count second, while ContextRequest holds it fourth; the initializer puts the
// values back in the struct's order.
ContextRequest settings(ContextMode mode, std::optional<std::uint32_t> turns, ToolResultsMode results,
                        FileContextMode files, std::optional<std::string> instructions) {
  return ContextRequest{mode, results, files, turns, std::move(instructions)};
}

TEST(WorkerHandoff, TheBodyFollowsTheSettings) {
  // The cases cover the edges of each optional line. A turn count of 0 is still printed, and only
  // an unset one drops the line. Instructions are trimmed, so `  look at a.c \n` becomes `look at
  // a.c`; blank ones keep their heading, followed by an empty line.
  const struct {
    const char* label;
    ContextRequest in;
    std::string body;
  } cases[] = {
      {"all first values", settings(ContextMode::None, std::nullopt, ToolResultsMode::None, FileContextMode::None, std::nullopt),
       std::string(kModel) + "Context mode: none\nTool results: none\nFile context: none\n"},
      {"compact with everything",
       settings(ContextMode::CompactWithRecentTurns, 0, ToolResultsMode::Summary, FileContextMode::Contents, "  look at a.c \n"),
       std::string(kModel) +
           "Context mode: compact_with_recent_turns\nRequested recent turns: 0\nTool results: summary\n"
           "File context: contents\nAdditional handoff instructions:\nlook at a.c\n" +
           kCompact + kToolPolicy + kFilePolicy},
      {"plan only, blank instructions",
       settings(ContextMode::PlanOnly, std::nullopt, ToolResultsMode::Facts, FileContextMode::None, "   "),
       std::string(kModel) +
           "Context mode: plan_only\nTool results: facts\nFile context: none\nAdditional handoff instructions:\n\n"
           "Expected context: use only the explicit task prompt and any plan/instructions included there.\n" +
           kToolPolicy},
      {"transcript slice has no expected-context line",
       settings(ContextMode::TranscriptSlice, 3, ToolResultsMode::None, FileContextMode::References, std::nullopt),
       std::string(kModel) + "Context mode: transcript_slice\nRequested recent turns: 3\nTool results: none\n"
                             "File context: references\n" + kFilePolicy},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worker_handoff_instructions(c.in),
              "<ContextCapsule id=\"sha256:" + text::sha256_hex(c.body) + "\" version=\"1\">\n" + c.body +
                  "</ContextCapsule>")
        << c.label;
  }
}

TEST(WorkerHandoff, EqualSettingsGiveEqualBlocksAndAnyInstructionChangeANewId) {
  // Fixes every setting but the instructions, so a difference between two blocks can only come
  // from them.
  auto with = [](std::string instructions) {
    return worker_handoff_instructions(
        settings(ContextMode::Compact, std::nullopt, ToolResultsMode::Facts, FileContextMode::References, instructions));
  };
  EXPECT_EQ(with("fix the parser"), with("fix the parser"));
  const std::string a = with("fix the parser"), b = with("fix the parsers");
  // Compares just the opening line, which holds the id. The bodies differ in any case, so
  // comparing whole blocks would not show that the id changed.
  EXPECT_NE(a.substr(0, a.find('\n')), b.substr(0, b.find('\n')));
}

}  // namespace
}  // namespace tavik::tool
