// The theme a user configures reaches every cell the transcript draws: the start-up style set
// stores it as the process-wide theme (read by the message, markdown and diff renderers) and
// carries it into the tool-call rows.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "tui/render/theme.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/state/fixtures.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui {
namespace {

using testing::assistant_row;
using testing::assistant_text;
using testing::user_row;
using S = ToolSegmentStatus;
using K = term::Color::Kind;

// Red lands in bits 16 to 23, green in 8 to 15 and blue in the low byte, so (1, 2, 3) packs to
// 0x010203. The colour's kind is lost here, which is why the comparison below stores the kind
// beside the number.
std::uint32_t packed(term::Color c) { return std::uint32_t(c.r()) << 16 | std::uint32_t(c.g()) << 8 | c.b(); }

protocol::AssistantToolUseBlock call(std::string id, std::string name, json::Value input, S status) {
  protocol::AssistantToolUseBlock b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.input = std::move(input);
  b.status = status;
  return b;
}

// The content is the same on each call, so two drawings of it can differ only through the styles
// passed in.
TranscriptState conversation() {
  auto edit = call("e1", "Edit", {{"file_path", "notes.txt"}}, S::Completed);
  // Only the second line changes, and the search for "TWO" is case-sensitive, so it finds the
  // added line and not the removed "two".
  edit.tool_call_content =
      std::vector<protocol::ToolCallContent>{protocol::DiffContent{"notes.txt", "one\ntwo\n", "one\nTWO\n"}};
  auto bash = call("b1", "Bash", {{"command", "false"}}, S::Failed);
  return transcript::from_entries({user_row("u", "make it so"), assistant_text("a", "# Plan\n\nSome **bold** words."),
                                   assistant_row("e", {edit}), assistant_row("f", {bash})});
}

// `rows` bounds the search, and cells are read through the buffer's pointers without a check, so
// the drawn conversation has to fit in these 24 rows. A returned cell points into `buf` and is
// valid only while the Screen lives.
struct Screen {
  term::Buffer buf{term::Rect{0, 0, 60, 24}};
  std::uint16_t rows = 0;

  // The cell where `needle` starts, on the first row that holds it.
  const term::Cell* cell_at(std::string_view needle) const {
    for (std::uint16_t y = 0; y < rows; ++y) {
      std::string row;
      // `find` answers in bytes, but a symbol may take several. For "● Bash" the bullet fills
      // three bytes, giving columns 0, 0, 0, 1, 2 and so on, so a match on "Bash" at byte 4 maps
      // to column 2.
      std::vector<std::uint16_t> column_of_byte;
      for (std::uint16_t x = 0; x < buf.area().width; ++x) {
        const std::string& sym = buf.cell(x, y)->symbol;
        row += sym;
        column_of_byte.insert(column_of_byte.end(), sym.size(), x);
      }
      if (auto at = row.find(needle); at != std::string::npos) return buf.cell(column_of_byte[at], y);
    }
    return nullptr;
  }
};

Screen draw_with(const ThemeStyles& styles) {
  Screen s;
  // A new cache for each drawing keeps anything laid out under one theme from showing up under the
  // next.
  TranscriptRenderCache cache;
  const TranscriptState st = conversation();
  // Drawing starts at row 0, so the next free row is also the number of rows used.
  s.rows = std::uint16_t(
      transcript::render_transcript_lines(st, s.buf.area(), s.buf, styles, 0, 0, 0, false, 0, cache, false, {})
          .next_row);
  return s;
}

TEST(ThemeAtStartup, ConfiguredNameAndHyperlinkFlags) {
  // Names count exactly as written: "light " with its trailing space gives Dark, as do an empty
  // and an absent name.
  struct Case {
    std::optional<std::string_view> configured;
    ThemeName want;
  } cases[] = {
      {std::nullopt, ThemeName::Dark},
      {"dark-ansi", ThemeName::DarkAnsi},
      {"light-daltonized", ThemeName::LightDaltonized},
      {"Dark", ThemeName::Dark},
      {"light ", ThemeName::Dark},
      {"", ThemeName::Dark},
      {"light", ThemeName::Light},
  };
  for (const Case& c : cases) {
    // Starting from Light means a case that expects another theme passes only if startup_styles
    // itself stores that theme.
    theme::set_current_theme(ThemeName::Light);
    const ThemeStyles s = theme::startup_styles(c.configured, std::nullopt, std::nullopt);
    EXPECT_EQ(s.theme, c.want) << c.configured.value_or("(none)");
    EXPECT_EQ(theme::current_theme(), c.want) << c.configured.value_or("(none)");
    EXPECT_FALSE(s.hyperlinks);
  }

  // Surrounding blanks and letter case are ignored, but a blank inside the word is not. A
  // disabling value that reads as true wins over `force`, while "0" and "off" disable nothing.
  // With neither set, links stay off.
  struct Links {
    std::optional<std::string_view> force, disable;
    bool want;
  } links[] = {
      {"Yes", std::nullopt, true},
      {" yes ", std::nullopt, true},
      {"\tOn\n", std::nullopt, true},
      {"y es", std::nullopt, false},
      {"1", " 1", false},
      {"TRUE", "0", true},
      {"1", "1", false},
      {"2", std::nullopt, false},
      {"", std::nullopt, false},
      {std::nullopt, "1", false},
      {"on", "off", true},
      {std::nullopt, std::nullopt, false},
  };
  for (const Links& l : links)
    EXPECT_EQ(theme::startup_styles("dark", l.force, l.disable).hyperlinks, l.want)
        << l.force.value_or("(unset)") << " / " << l.disable.value_or("(unset)");
  // The theme is process-wide and outlives this test, so later tests in the same run start from
  // Dark.
  theme::set_current_theme(ThemeName::Dark);
}

TEST(ThemeAtStartup, EveryThemeColoursTheTranscriptItsOwnWay) {
  // Equal looks collapse into one entry, so a final size of six proves that each pair of themes
  // differs in some cell.
  std::set<std::vector<std::tuple<K, std::uint32_t, K, std::uint32_t>>> looks;
  // The cast relies on the themes being numbered 0 to 5; this bound and the expected count after
  // the loop must change together.
  for (int t = 0; t < 6; ++t) {
    const ThemeName name = ThemeName(t);
    SCOPED_TRACE(std::string(theme::theme_text_name(name)));
    const ThemeStyles styles = theme::startup_styles(theme::theme_text_name(name), std::nullopt, std::nullopt);
    const Screen s = draw_with(styles);
    ASSERT_GT(s.rows, 6);

    // The failed call's bullet is the theme's error colour; the added diff line has a background.
    const term::Cell* bullet = s.cell_at("\u25cf Bash");
    // This has to stop the test, because the next line dereferences the pointer.
    ASSERT_NE(bullet, nullptr);
    EXPECT_EQ(bullet->fg, theme::parse_theme_color(theme::palette(name).role(ThemeRole::error)));
    const term::Cell* added = s.cell_at("TWO");
    ASSERT_NE(added, nullptr);
    EXPECT_FALSE(added->bg.is_reset());

    std::vector<std::tuple<K, std::uint32_t, K, std::uint32_t>> look;
    const bool ansi_only = name == ThemeName::LightAnsi || name == ThemeName::DarkAnsi;
    for (std::uint16_t y = 0; y < s.rows; ++y)
      for (std::uint16_t x = 0; x < s.buf.area().width; ++x) {
        const term::Cell& c = *s.buf.cell(x, y);
        // The terminal's own sixteen colours only: these themes follow the user's terminal palette.
        if (ansi_only) {
          EXPECT_NE(c.fg.kind(), K::Rgb) << x << "," << y;
          EXPECT_NE(c.bg.kind(), K::Rgb) << x << "," << y;
          EXPECT_NE(c.fg.kind(), K::Indexed) << x << "," << y;
        }
        // Symbols and modifiers are left out, so a theme must stand apart by its colours or by the
        // number of cells drawn.
        look.emplace_back(c.fg.kind(), packed(c.fg), c.bg.kind(), packed(c.bg));
      }
    looks.insert(std::move(look));
  }
  // No two themes draw the same transcript alike.
  EXPECT_EQ(looks.size(), 6u);
  theme::set_current_theme(ThemeName::Dark);
}

}  // namespace
}  // namespace tavik::tui
