/*
 * Pins the enumeration tables: the spelling of each value, its position, its declared name, and
 * the error text for a spelling that is not in the table. One templated helper walks a table
 * against a hand-written list, and the tests after it cover what such a walk can't show, such as
 * the fallback kind, the separation between similar vocabularies and compile-time parsing. The
 * expected lists are written out here instead of derived from the tables, so a reordered or
 * renamed entry shows up as a failure.
 */
#include "protocol/enums.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "protocol/debug_text.hpp"

namespace tavik::protocol {
namespace {

// Every spelling reads back as its value, every value writes its spelling, positions follow
// declaration order, and no other spelling of the same letters is accepted.
template <class Table>
void expect_round_trip(const Table& table, std::vector<std::string_view> expected_wire) {
  // Many tables share this helper, so the type name is attached to failures to tell which table
  // broke.
  SCOPED_TRACE(std::string(table.type_name));
  // Must stop the helper on a mismatch, since the loop indexes expected_wire by table position. It
  // returns from the helper only; the calling test goes on to the next table.
  ASSERT_EQ(table.size(), expected_wire.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto value = table.entries[i].value;
    using E = std::remove_cv_t<decltype(value)>;
    EXPECT_EQ(table.wire_name(value), expected_wire[i]);
    // The free functions find the table from the enumeration type, so they are compared alongside
    // the table's own members to show that each type is tied to the right table.
    EXPECT_EQ(wire_name(value), expected_wire[i]);
    EXPECT_EQ(parse_enum<E>(expected_wire[i]), value);
    EXPECT_EQ(table.at(i), value);

    std::string upper(expected_wire[i]);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of one spelling: for "in_progress" they are "IN_PROGRESS", " in_progress",
    // "in_progress " and "n_progress". A new spelling needs a lowercase letter, or its upper-case
    // form would equal it and be accepted, and it can't be another spelling with one letter put in
    // front.
    for (const std::string& near : {upper, " " + std::string(expected_wire[i]), std::string(expected_wire[i]) + " ",
                                    std::string(expected_wire[i]).substr(1)}) {
      EXPECT_FALSE(table.parse(near).has_value()) << "accepted `" << near << "`";
    }
  }
  // The position one past the end yields no value instead of reading beyond the entries.
  EXPECT_FALSE(table.at(table.size()).has_value());
  EXPECT_FALSE(table.parse("").has_value());
}

// Order matters as much as spelling, because numeric tags are read as positions in these lists.
// Inserting a kind in the middle renumbers those after it, and a kind added to a table fails the
// size check until it is listed here.
TEST(RecordEnumerations, SpellingsRoundTripInDeclarationOrder) {
  expect_round_trip(kSystemMessageLevel, {"info", "warning", "error"});
  expect_round_trip(kToolCallStatus, {"pending", "in_progress", "completed", "failed"});
  expect_round_trip(kToolKind, {"read", "edit", "delete", "move", "search", "execute", "think", "fetch", "other"});
  expect_round_trip(kPlanEntryStatus, {"pending", "in_progress", "completed"});
  expect_round_trip(kPlanEntryPriority, {"high", "medium", "low"});
  expect_round_trip(kSlashCommandCategory, {"command", "skill", "agent"});
  expect_round_trip(kAssistantRole, {"assistant"});
  expect_round_trip(kUserRole, {"user"});
  expect_round_trip(kCommitToolOutputMode, {"compact"});
  expect_round_trip(kConfigOptionKind, {"select", "text"});
  expect_round_trip(kThemeName, {"dark", "light", "light-daltonized", "dark-daltonized", "light-ansi", "dark-ansi"});
  expect_round_trip(kContentBlockKind, {"text", "image", "audio", "resource", "resource_link"});
  expect_round_trip(kToolCallContentKind, {"diff", "terminal", "content"});
  expect_round_trip(kUserContentBlockKind, {"text", "image", "tool_result"});
  // Five entries, although the enumeration also has Other: the fallback is kept outside the
  // entries and does not count in size().
  expect_round_trip(kAssistantContentBlockKind,
                    {"text", "thinking", "redacted_thinking", "tool_use", "generated_image"});
  expect_round_trip(kSessionUpdateKind,
                    {"agent_message_chunk", "queued_user_message", "thinking_delta", "thinking_end", "tool_call",
                     "tool_call_update", "compacting_started", "compacting_done", "plan", "slash_commands",
                     "config_option_update", "context_reset", "session_info_update", "token_usage"});
}

TEST(RecordEnumerations, VocabulariesDoNotLeakIntoEachOther) {
  EXPECT_EQ(parse_enum<SystemMessageLevel>("warning"), SystemMessageLevel::Warning);
  EXPECT_FALSE(parse_enum<SystemMessageLevel>("Warning"));
  EXPECT_FALSE(parse_enum<SystemMessageLevel>("warn"));
  // "failed" is a tool-call status but not a plan status.
  EXPECT_EQ(parse_enum<ToolCallStatus>("failed"), ToolCallStatus::Failed);
  EXPECT_FALSE(parse_enum<PlanEntryStatus>("failed"));
  // Only user and protocol blocks have images; assistant blocks fall back instead.
  EXPECT_FALSE(parse_enum<AssistantContentBlockKind>("image"));
  EXPECT_FALSE(parse_enum<UserContentBlockKind>("thinking"));
  EXPECT_FALSE(parse_enum<CommitToolOutputMode>("full"));
  EXPECT_FALSE(parse_enum<ToolKind>("Bash"));
  EXPECT_EQ(parse_enum<ToolKind>("other"), ToolKind::Other);
  // Nine tool kinds occupy positions 0 to 8, so 8 is the last valid one.
  EXPECT_EQ(kToolKind.at(8), ToolKind::Other);
}

TEST(RecordEnumerations, AssistantBlockFallbackHasANameButNoSpelling) {
  constexpr auto other = AssistantContentBlockKind::Other;
  EXPECT_EQ(wire_name(other), "");
  EXPECT_EQ(declared_name(other), "Other");
  EXPECT_FALSE(kAssistantContentBlockKind.parse("").has_value());
  EXPECT_EQ(kAssistantContentBlockKind.at(3), AssistantContentBlockKind::ToolUse);
  // Position 5 is the first after the five spelled kinds. It yields nothing rather than the
  // fallback; a reader that wants Other has to consult the fallback member itself.
  EXPECT_FALSE(kAssistantContentBlockKind.at(5).has_value());
  ASSERT_TRUE(kAssistantContentBlockKind.fallback.has_value());
  EXPECT_EQ(kAssistantContentBlockKind.fallback->value, other);
}

TEST(RecordEnumerations, DeclaredNamesAreTheDebugText) {
  EXPECT_EQ(to_debug_text(ToolCallStatus::InProgress), "InProgress");
  EXPECT_EQ(to_debug_text(ThemeName::LightDaltonized), "LightDaltonized");
  EXPECT_EQ(to_debug_text(SessionUpdateKind::ToolCallUpdate), "ToolCallUpdate");
  EXPECT_EQ(to_debug_text(AssistantContentBlockKind::Other), "Other");
  // Optional values wrap the declared name, and the inner text is the same as without the wrapper.
  EXPECT_EQ(to_debug_text(std::optional<PlanEntryPriority>(PlanEntryPriority::Low)), "Some(Low)");
}

// The wording depends on the number of spellings: none gives "there are no variants", one is named
// alone, two are joined with "or", and three or more follow "one of".
TEST(UnknownVariantMessage, ListsTheSpellingsInOrder) {
  EXPECT_EQ(unknown_variant_message<SystemMessageLevel>("Warning"),
            "unknown variant `Warning`, expected one of `info`, `warning`, `error`");
  EXPECT_EQ(unknown_variant_message<CommitToolOutputMode>("full"), "unknown variant `full`, expected `compact`");
  EXPECT_EQ(unknown_variant_message<ConfigOptionKind>("multi"), "unknown variant `multi`, expected `select` or `text`");
  EXPECT_EQ(unknown_variant_message<AssistantRole>(" assistant"), "unknown variant ` assistant`, expected `assistant`");
  EXPECT_EQ(unknown_variant_message("x", {}), "unknown variant `x`, there are no variants");
  // The fallback kind has no spelling and is not offered.
  EXPECT_EQ(unknown_variant_message<AssistantContentBlockKind>("image"),
            "unknown variant `image`, expected one of `text`, `thinking`, `redacted_thinking`, `tool_use`, "
            "`generated_image`");
}

TEST(ThemeNames, OnlyExactSpellingsParse) {
  EXPECT_EQ(parse_theme_name("dark"), ThemeName::Dark);
  EXPECT_EQ(parse_theme_name("light-daltonized"), ThemeName::LightDaltonized);
  EXPECT_EQ(parse_theme_name("dark-ansi"), ThemeName::DarkAnsi);
  for (const char* text : {"Dark", "dark ", "", "light_ansi", "daltonized", "dark\n"}) {
    EXPECT_FALSE(parse_theme_name(text).has_value()) << "accepted `" << text << "`";
  }
  // The position is the palette row.
  EXPECT_EQ(static_cast<int>(ThemeName::DarkDaltonized), 3);
  // Fails the build, not the run, if parsing a theme name can no longer happen in a constant
  // expression.
  static_assert(parse_theme_name("light-ansi") == ThemeName::LightAnsi);
}

}  // namespace
}  // namespace tavik::protocol
