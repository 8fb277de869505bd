/*
 * Holds the colour table of the six themes and turns a chosen theme into ready-made text styles. A
 * theme's numeric value is the index into both the palette table and the name table, so the three
 * orders must stay the same; adding or moving a theme in one place alone would pair a name with
 * another theme's colours. At startup a configured name becomes a theme, the theme is stored as
 * the current one, and its styles are built from the palette with the hyperlink setting added. The
 * current theme itself is kept by the messages module, to which the accessors here forward.
 */
#include "tui/render/theme.hpp"

#include "messages/current_theme.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::theme {

namespace {

// clang-format off
constexpr std::array<ThemePalette, 6> kPalettes{{
    // dark
    ThemePalette{{"rgb(175,135,255)", "rgb(253,93,177)", "rgb(215,119,87)", "rgb(235,159,127)", "rgb(147,165,255)", "rgb(177,195,255)", "rgb(177,185,249)", "rgb(207,215,255)", "rgb(72,150,140)", "rgb(71,130,200)", "rgb(136,136,136)", "rgb(166,166,166)", "rgb(255,255,255)", "rgb(0,0,0)", "rgb(153,153,153)", "rgb(193,193,193)", "rgb(80,80,80)", "rgb(177,185,249)", "rgb(177,185,249)", "rgb(0,204,204)", "rgb(78,186,101)", "rgb(255,107,128)", "rgb(255,193,7)", "rgb(175,135,255)", "rgb(255,223,57)", "rgb(34,92,43)", "rgb(122,41,54)", "rgb(71,88,74)", "rgb(105,72,77)", "rgb(56,166,96)", "rgb(179,89,107)", "rgb(220,38,38)", "rgb(37,99,235)", "rgb(22,163,74)", "rgb(202,138,4)", "rgb(147,51,234)", "rgb(234,88,12)", "rgb(219,39,119)", "rgb(8,145,178)", "rgb(106,155,204)", "rgb(251,188,4)", "rgb(215,119,87)", "rgb(0,0,0)", "rgb(55, 55, 55)", "rgb(70, 70, 70)", "rgb(44, 50, 62)", "rgb(38, 79, 120)", "rgb(65, 60, 65)", "rgb(55, 65, 70)", "rgb(177,185,249)", "rgb(80,83,112)", "rgb(255,120,20)", "rgb(255,165,70)", "rgb(122,180,232)", "rgb(215,119,87)", "rgb(235,95,87)", "rgb(245,139,87)", "rgb(250,195,95)", "rgb(145,200,130)", "rgb(130,170,220)", "rgb(155,130,200)", "rgb(200,130,180)", "rgb(250,155,147)", "rgb(255,185,137)", "rgb(255,225,155)", "rgb(185,230,180)", "rgb(180,205,240)", "rgb(195,180,230)", "rgb(230,180,210)"}},
    // light
    ThemePalette{{"rgb(135,0,255)", "rgb(255,0,135)", "rgb(215,119,87)", "rgb(245,149,117)", "rgb(87,105,247)", "rgb(117,135,255)", "rgb(87,105,247)", "rgb(137,155,255)", "rgb(0,102,102)", "rgb(71,130,200)", "rgb(153,153,153)", "rgb(183,183,183)", "rgb(0,0,0)", "rgb(255,255,255)", "rgb(102,102,102)", "rgb(142,142,142)", "rgb(175,175,175)", "rgb(87,105,247)", "rgb(0,0,255)", "rgb(0,153,153)", "rgb(44,122,57)", "rgb(171,43,63)", "rgb(150,108,30)", "rgb(135,0,255)", "rgb(200,158,80)", "rgb(105,219,124)", "rgb(255,168,180)", "rgb(199,225,203)", "rgb(253,210,216)", "rgb(47,157,68)", "rgb(209,69,75)", "rgb(220,38,38)", "rgb(37,99,235)", "rgb(22,163,74)", "rgb(202,138,4)", "rgb(147,51,234)", "rgb(234,88,12)", "rgb(219,39,119)", "rgb(8,145,178)", "rgb(106,155,204)", "rgb(251,188,4)", "rgb(215,119,87)", "rgb(0,0,0)", "rgb(240, 240, 240)", "rgb(252, 252, 252)", "rgb(232, 236, 244)", "rgb(180, 213, 255)", "rgb(250, 245, 250)", "rgb(230, 245, 250)", "rgb(87,105,247)", "rgb(39,47,111)", "rgb(255,106,0)", "rgb(255,150,50)", "rgb(37,99,235)", "rgb(215,119,87)", "rgb(235,95,87)", "rgb(245,139,87)", "rgb(250,195,95)", "rgb(145,200,130)", "rgb(130,170,220)", "rgb(155,130,200)", "rgb(200,130,180)", "rgb(250,155,147)", "rgb(255,185,137)", "rgb(255,225,155)", "rgb(185,230,180)", "rgb(180,205,240)", "rgb(195,180,230)", "rgb(230,180,210)"}},
    // light-daltonized
    ThemePalette{{"rgb(135,0,255)", "rgb(0,102,204)", "rgb(255,153,51)", "rgb(255,183,101)", "rgb(51,102,255)", "rgb(101,152,255)", "rgb(51,102,255)", "rgb(101,152,255)", "rgb(51,102,102)", "rgb(71,130,200)", "rgb(153,153,153)", "rgb(183,183,183)", "rgb(0,0,0)", "rgb(255,255,255)", "rgb(102,102,102)", "rgb(142,142,142)", "rgb(175,175,175)", "rgb(51,102,255)", "rgb(51,102,255)", "rgb(0,153,153)", "rgb(0,102,153)", "rgb(204,0,0)", "rgb(255,153,0)", "rgb(135,0,255)", "rgb(255,183,50)", "rgb(153,204,255)", "rgb(255,204,204)", "rgb(209,231,253)", "rgb(255,233,233)", "rgb(51,102,204)", "rgb(153,51,51)", "rgb(204,0,0)", "rgb(0,102,204)", "rgb(0,204,0)", "rgb(255,204,0)", "rgb(128,0,128)", "rgb(255,128,0)", "rgb(255,102,178)", "rgb(0,178,178)", "rgb(106,155,204)", "rgb(251,188,4)", "rgb(215,119,87)", "rgb(0,0,0)", "rgb(220, 220, 220)", "rgb(232, 232, 232)", "rgb(210, 216, 226)", "rgb(180, 213, 255)", "rgb(250, 245, 250)", "rgb(230, 245, 250)", "rgb(51,102,255)", "rgb(23,46,114)", "rgb(255,106,0)", "rgb(255,150,50)", "rgb(37,99,235)", "rgb(255,153,51)", "rgb(235,95,87)", "rgb(245,139,87)", "rgb(250,195,95)", "rgb(145,200,130)", "rgb(130,170,220)", "rgb(155,130,200)", "rgb(200,130,180)", "rgb(250,155,147)", "rgb(255,185,137)", "rgb(255,225,155)", "rgb(185,230,180)", "rgb(180,205,240)", "rgb(195,180,230)", "rgb(230,180,210)"}},
    // dark-daltonized
    ThemePalette{{"rgb(175,135,255)", "rgb(51,153,255)", "rgb(255,153,51)", "rgb(255,183,101)", "rgb(153,204,255)", "rgb(183,224,255)", "rgb(153,204,255)", "rgb(183,224,255)", "rgb(102,153,153)", "rgb(71,130,200)", "rgb(136,136,136)", "rgb(166,166,166)", "rgb(255,255,255)", "rgb(0,0,0)", "rgb(153,153,153)", "rgb(193,193,193)", "rgb(80,80,80)", "rgb(153,204,255)", "rgb(153,204,255)", "rgb(0,204,204)", "rgb(51,153,255)", "rgb(255,102,102)", "rgb(255,204,0)", "rgb(175,135,255)", "rgb(255,234,50)", "rgb(0,68,102)", "rgb(102,0,0)", "rgb(62,81,91)", "rgb(62,44,44)", "rgb(0,119,179)", "rgb(179,0,0)", "rgb(255,102,102)", "rgb(102,178,255)", "rgb(102,255,102)", "rgb(255,255,102)", "rgb(178,102,255)", "rgb(255,178,102)", "rgb(255,153,204)", "rgb(102,204,204)", "rgb(106,155,204)", "rgb(251,188,4)", "rgb(215,119,87)", "rgb(0,0,0)", "rgb(55, 55, 55)", "rgb(70, 70, 70)", "rgb(44, 50, 62)", "rgb(38, 79, 120)", "rgb(65, 60, 65)", "rgb(55, 65, 70)", "rgb(153,204,255)", "rgb(69,92,115)", "rgb(255,120,20)", "rgb(255,165,70)", "rgb(122,180,232)", "rgb(255,153,51)", "rgb(235,95,87)", "rgb(245,139,87)", "rgb(250,195,95)", "rgb(145,200,130)", "rgb(130,170,220)", "rgb(155,130,200)", "rgb(200,130,180)", "rgb(250,155,147)", "rgb(255,185,137)", "rgb(255,225,155)", "rgb(185,230,180)", "rgb(180,205,240)", "rgb(195,180,230)", "rgb(230,180,210)"}},
    // light-ansi
    ThemePalette{{"ansi:magenta", "ansi:magenta", "ansi:redBright", "ansi:yellowBright", "ansi:blue", "ansi:blueBright", "ansi:blue", "ansi:blueBright", "ansi:cyan", "ansi:blueBright", "ansi:white", "ansi:whiteBright", "ansi:black", "ansi:white", "ansi:blackBright", "ansi:white", "ansi:blackBright", "ansi:blue", "ansi:blue", "ansi:cyan", "ansi:green", "ansi:red", "ansi:yellow", "ansi:magenta", "ansi:yellowBright", "ansi:green", "ansi:red", "ansi:green", "ansi:red", "ansi:greenBright", "ansi:redBright", "ansi:red", "ansi:blue", "ansi:green", "ansi:yellow", "ansi:magenta", "ansi:redBright", "ansi:magentaBright", "ansi:cyan", "ansi:blueBright", "ansi:yellow", "ansi:redBright", "ansi:black", "ansi:white", "ansi:whiteBright", "ansi:white", "ansi:cyan", "ansi:whiteBright", "ansi:white", "ansi:yellow", "ansi:black", "ansi:red", "ansi:redBright", "ansi:blue", "ansi:redBright", "ansi:red", "ansi:redBright", "ansi:yellow", "ansi:green", "ansi:cyan", "ansi:blue", "ansi:magenta", "ansi:redBright", "ansi:yellow", "ansi:yellowBright", "ansi:greenBright", "ansi:cyanBright", "ansi:blueBright", "ansi:magentaBright"}},
    // dark-ansi
    ThemePalette{{"ansi:magentaBright", "ansi:magentaBright", "ansi:redBright", "ansi:yellowBright", "ansi:blueBright", "ansi:blueBright", "ansi:blueBright", "ansi:blueBright", "ansi:cyanBright", "ansi:blue", "ansi:white", "ansi:whiteBright", "ansi:whiteBright", "ansi:black", "ansi:white", "ansi:whiteBright", "ansi:white", "ansi:blueBright", "ansi:blueBright", "ansi:cyanBright", "ansi:greenBright", "ansi:redBright", "ansi:yellowBright", "ansi:magentaBright", "ansi:yellowBright", "ansi:green", "ansi:red", "ansi:green", "ansi:red", "ansi:greenBright", "ansi:redBright", "ansi:redBright", "ansi:blueBright", "ansi:greenBright", "ansi:yellowBright", "ansi:magentaBright", "ansi:redBright", "ansi:magentaBright", "ansi:cyanBright", "rgb(106,155,204)", "ansi:yellowBright", "ansi:redBright", "ansi:black", "ansi:blackBright", "ansi:white", "ansi:blackBright", "ansi:blue", "ansi:black", "ansi:blackBright", "ansi:yellow", "ansi:white", "ansi:redBright", "ansi:redBright", "ansi:blueBright", "ansi:redBright", "ansi:red", "ansi:redBright", "ansi:yellow", "ansi:green", "ansi:cyan", "ansi:blue", "ansi:magenta", "ansi:redBright", "ansi:yellow", "ansi:yellowBright", "ansi:greenBright", "ansi:cyanBright", "ansi:blueBright", "ansi:magentaBright"}},
}};
// clang-format on

constexpr std::array<std::string_view, 6> kNames = protocol::kThemeName.wire_names();

// Reads a switch given as text. Surrounding blanks and ASCII case do not matter, so " TRUE " and
// "On" count as set. An absent value, an empty one and words outside the list, such as "0", "2" or
// "enabled", all count as not set.
bool truthy(std::optional<std::string_view> v) {
  if (!v) return false;
  const std::string_view word = text::trim(*v);
  for (std::string_view yes : {"1", "on", "yes", "true"})
    if (text::ascii_iequals(word, yes)) return true;
  return false;
}

}  // namespace

// The match is exact, with no trimming or case folding: "dark " with a trailing blank finds
// nothing. An unknown name gives no value instead of a default, so the caller decides on the
// fallback, as startup_styles does.
std::optional<ThemeName> theme_from_name(std::string_view name) {
  // The index found becomes the enum value directly, which holds only while the wire names are
  // listed in the order of the enum's values.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return ThemeName(i);
  return std::nullopt;
}

// The reverse of theme_from_name. A value outside the table, which a cast from a raw number can
// produce, gives the first name instead of reading past the end. The view points to static text,
// so it can be kept without a copy.
std::string_view theme_text_name(ThemeName t) {
  std::size_t i = std::size_t(t);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

// Returns a reference into the constant table, so it stays valid for the whole run and costs no
// copy of the long list of colour texts. An out-of-range value gets entry 0, the dark palette.
const ThemePalette& palette(ThemeName name) {
  std::size_t i = std::size_t(name);
  return kPalettes[i < kPalettes.size() ? i : 0];
}

// The table writes its colours in two forms, "rgb(175,135,255)", in places with blanks after the
// commas, and "ansi:redBright". Both can occur within one theme, since the dark-ansi entry holds
// an rgb value too, so the form cannot be inferred from the theme.
term::Color parse_theme_color(std::string_view spec) { return term::parse_color_spec(spec); }

// Builds the styles from the argument alone and neither reads nor changes the current theme. The
// hyperlinks field is not set here; startup_styles fills it in afterwards, so code that builds new
// styles on a theme change has to carry that setting over itself.
ThemeStyles theme_styles(ThemeName theme) {
  const ThemePalette& p = palette(theme);
  // Five roles are enough for all the styles below. Each is parsed once and then combined with
  // attributes, so a palette change to one role, say error, reaches the bold, normal and dim error
  // styles together.
  const term::Color accent = parse_theme_color(p.role(ThemeRole::accent));
  const term::Color secondary = parse_theme_color(p.role(ThemeRole::secondary_text));
  const term::Color warning = parse_theme_color(p.role(ThemeRole::warning));
  const term::Color error = parse_theme_color(p.role(ThemeRole::error));
  const term::Color subtle = parse_theme_color(p.role(ThemeRole::subtle));
  ThemeStyles s;
  s.accent_bold = term::fg(accent).bold();
  s.muted = term::fg(secondary);
  // Equal to muted in every theme, as both take the secondary text colour; a change meant for both
  // has to be made twice.
  s.muted_alt = term::fg(secondary);
  s.warning_text = term::fg(warning);
  s.error_bold = term::fg(error).bold();
  s.muted_italic = term::fg(secondary).italic();
  // No colour is set here, nor in the two plain styles, so these do not vary with the theme.
  s.bold = term::Style{}.bold();
  s.error_text = term::fg(error);
  s.plain = term::Style{};
  s.error_dim = term::fg(error).dim();
  s.plain_alt = term::Style{};
  s.subtle_dim = term::fg(subtle).dim();
  // Keeps the recorded theme in step with the colours: for a value outside the table, such as 9,
  // palette has already fallen back to its dark entry, so Dark is recorded instead of the raw
  // value.
  s.theme = std::size_t(theme) < kNames.size() ? theme : ThemeName::Dark;
  return s;
}

ThemeName current_theme() { return messages::current_theme(); }
// Changes the stored theme but builds no styles: a ThemeStyles value made earlier has to be
// replaced through theme_styles by whoever holds it.
void set_current_theme(ThemeName t) { messages::set_current_theme(t); }
// Passes the raw number on without a range check here, unlike the lookups above, which check their
// index themselves.
void set_current_theme_index(std::uint8_t raw) { messages::set_current_theme_index(raw); }

// Links are off unless asked for, and disable wins over force. Force "1" with disable absent or
// "0" gives true; force "1" with disable "yes" gives false; with force absent the result is false
// whatever disable says.
bool hyperlinks_enabled(std::optional<std::string_view> force, std::optional<std::string_view> disable) {
  return truthy(force) && !truthy(disable);
}

// Besides returning the styles, this sets the current theme, so calling it again later would
// override a theme picked in the meantime.
ThemeStyles startup_styles(std::optional<std::string_view> configured_theme, std::optional<std::string_view> force,
                           std::optional<std::string_view> disable) {
  // A missing setting and an unknown name both end in Dark, so a misspelt theme does not stop the
  // start, and no error is reported from here.
  const ThemeName chosen =
      configured_theme ? theme_from_name(*configured_theme).value_or(ThemeName::Dark) : ThemeName::Dark;
  set_current_theme(chosen);
  // Built from the same chosen value that was just stored, so the returned styles and the theme
  // passed to the setter come from one decision.
  ThemeStyles styles = theme_styles(chosen);
  // Has to come after theme_styles, whose result replaces the whole structure; set earlier, the
  // flag would be lost.
  styles.hyperlinks = hyperlinks_enabled(force, disable);
  return styles;
}

}  // namespace tavik::tui::theme
