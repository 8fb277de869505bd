// The onboarding wizard's record: which steps a wizard has, moving between them, the theme step,
// the provider panel's form, validation and results, the login list, and the import step's keys;
// a few frames as drawn.

#include "tui/onboarding/onboarding_dialog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.hpp"
#include "tui/onboarding/onboarding_render.hpp"

namespace tavik::tui::onboarding {
namespace {

using tavik::testing::TempDir;
using Kind = OnboardingAction::Kind;
using Focus = ProviderPanelFocus;

term::KeyEvent typed(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }
term::KeyEvent pressed(term::KeyCode c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::key(c, m); }

// Sends one event per byte, so it suits ASCII text; a character of several UTF-8 bytes would
// arrive as several wrong keys. The keys go to whatever holds the focus, which is why callers set
// provider_focus first, and the returned actions are dropped.
void type(OnboardingDialog& d, std::string_view s) {
  for (char c : s) handle_key(d, typed(static_cast<char32_t>(c)));
}

std::vector<std::string> names(const OnboardingDialog& d) {
  std::vector<std::string> out;
  for (auto s : d.steps) out.push_back(step_name(s));
  return out;
}

// Draws the dialog into an off-screen buffer and joins the cell symbols row by row, with a newline
// after each row. A searched phrase therefore has to fit on one row: text wrapped at the width, or
// cut off by the height, is not found.
std::string screen_text(const OnboardingDialog& d, std::uint16_t w = 110, std::uint16_t h = 34) {
  term::Buffer buf(term::Rect{0, 0, w, h});
  render(d, buf.area(), buf);
  std::string out;
  for (std::uint16_t y = 0; y < h; ++y) {
    for (std::uint16_t x = 0; x < w; ++x) out += buf.cell(x, y)->symbol;
    out += "\n";
  }
  return out;
}

// A temporary directory with separate config and home folders. The constructor creates config
// because the tests open config.json through ofstream, which does not create missing directories.
// home stays absent until a test writes into it, so by default there is nothing to import.
struct World {
  TempDir dir{"onboarding"};
  std::filesystem::path config() const { return dir.path() / "config"; }
  std::filesystem::path home() const { return dir.path() / "home"; }
  World() { std::filesystem::create_directories(config()); }
};

// The first flag decides whether setup is among the steps, and migrate appears when the home
// folder holds something to import. With an empty home or none at all, the wizard goes straight on
// to security.
TEST(OnboardingWizard, StepsAndMovesBetweenThem) {
  World w;
  EXPECT_EQ(names(OnboardingDialog::first_run(true, false, w.home(), w.config())),
            (std::vector<std::string>{"theme", "setup", "security"}));
  EXPECT_EQ(names(OnboardingDialog::first_run(false, false, std::nullopt, w.config())),
            (std::vector<std::string>{"theme", "security"}));
  // One prompt file is enough to add the migrate step. It has to be written before first_run,
  // because the list of steps is already set in the dialog that call returns.
  w.dir.write("home/.codex/prompts/review.md", "review\n");
  OnboardingDialog d = OnboardingDialog::first_run(true, false, w.home(), w.config());
  EXPECT_EQ(names(d), (std::vector<std::string>{"theme", "setup", "migrate", "security"}));
  EXPECT_NE(screen_text(d).find("┌ Onboarding (1/4) — theme ─"), std::string::npos) << screen_text(d);

  // Left on the first step reports nothing; Right on the theme step confirms the theme.
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Left)).kind, Kind::Handled);
  OnboardingAction chosen = handle_key(d, pressed(term::KeyCode::Right));
  EXPECT_EQ(chosen.kind, Kind::ThemeChosen);
  EXPECT_EQ(chosen.theme, "dark");
  // The change holds the step left and the step reached, so the caller gets the theme choice and
  // the move in one action.
  EXPECT_EQ(chosen.change, (StepChange{"theme", "setup"}));
  EXPECT_NE(screen_text(d).find("Onboarding (2/4) — setup"), std::string::npos) << screen_text(d);
  // Modified or repeated arrows are not step moves.
  term::KeyEvent repeat = pressed(term::KeyCode::Right);
  // Both the repeat and the shifted arrow below must leave current_step at 1, the setup step;
  // otherwise holding Right down would run through the wizard.
  repeat.kind = term::KeyKind::Repeat;
  handle_key(d, repeat);
  handle_key(d, pressed(term::KeyCode::Right, term::mods::kShift));
  EXPECT_EQ(d.current_step, 1u);
  // From index 1 these two presses pass setup and migrate and reach security at index 3; the third
  // press finishes.
  handle_key(d, pressed(term::KeyCode::Right));
  handle_key(d, pressed(term::KeyCode::Right));
  OnboardingAction done = handle_key(d, pressed(term::KeyCode::Right));
  EXPECT_EQ(done.kind, Kind::Finished);
  // Nothing follows the last step, so the change names security on both sides.
  EXPECT_EQ(done.change, (StepChange{"security", "security"}));
  EXPECT_TRUE(d.finished);
  // Finishing is not final for the record: Left still moves back and clears the finished flag, so
  // a caller that keeps the dialog open gets a working wizard again.
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Left)).kind, Kind::StepChanged);
  EXPECT_FALSE(d.finished);
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Esc)).kind, Kind::Close);
}

TEST(OnboardingWizard, ThemeStepPreviewsAndChooses) {
  World w;
  std::ofstream(w.config() / "config.json") << R"({"theme": "dark-ansi"})";
  OnboardingDialog d = OnboardingDialog::theme_picker(w.config());
  // The picker starts on the saved theme instead of the first entry: dark-ansi is at index 4,
  // counted from zero.
  EXPECT_EQ(d.theme_index, 4u);
  struct Case {
    term::KeyEvent key;
    Kind kind;
    std::size_t index;
  };
  // The rows run in order on one dialog, each starting from the index the row before left. Up from
  // 0 wraps to 5 and j from 5 wraps to 0, so there are six themes; the digit 7 is past the end and
  // changes nothing. Right does not confirm here, unlike on the wizard's theme step.
  const Case cases[] = {
      {typed(U'1'), Kind::ThemePreview, 0},      {pressed(term::KeyCode::Up), Kind::ThemePreview, 5},
      {typed(U'j'), Kind::ThemePreview, 0},      {typed(U'7'), Kind::Handled, 0},
      {typed(U'2'), Kind::ThemePreview, 1},      {pressed(term::KeyCode::Right), Kind::Handled, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handle_key(d, c.key).kind, c.kind);
    EXPECT_EQ(d.theme_index, c.index);
  }
  // The frame is painted in the highlighted theme before anything is saved.
  EXPECT_EQ(screen_text(d).find("Welcome"), std::string::npos);
  // The last row left the index at 1, and Enter turns that entry into light. The picker has no
  // further step, so choosing also finishes it.
  OnboardingAction chosen = handle_key(d, pressed(term::KeyCode::Enter));
  EXPECT_EQ(chosen.kind, Kind::ThemeChosen);
  EXPECT_EQ(chosen.theme, "light");
  EXPECT_TRUE(d.finished);
}

// One dialog runs through the whole test, so each block relies on the focus, form and status left
// by the one before. Setting provider_focus directly stands in for the Tab presses needed to reach
// a field.
TEST(ProviderPanel, ValidatesSavesAndTakesResults) {
  World w;
  OnboardingDialog d = OnboardingDialog::first_run(true, false, std::nullopt, w.config());
  handle_key(d, pressed(term::KeyCode::Enter));  // theme
  // Up from the first login row lands on "Add custom provider".
  handle_key(d, pressed(term::KeyCode::Up));
  EXPECT_EQ(selected_login_row(d).kind, LoginRow::Kind::AddCustomProvider);
  handle_key(d, pressed(term::KeyCode::Enter));
  ASSERT_TRUE(d.provider_panel_open);
  EXPECT_EQ(d.provider_focus, Focus::QuickSetup);
  EXPECT_EQ(d.provider_form.name.text, "deepseek");
  EXPECT_EQ(d.provider_form.format_text(), "openai");

  // Save at once: the key is missing.
  d.provider_focus = Focus::SaveButton;
  // A failed check comes back as Handled, not AddProvider, so the caller has nothing to write. The
  // message goes to setup_status and the focus jumps to the field that needs filling.
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Enter)).kind, Kind::Handled);
  EXPECT_EQ(d.setup_status->text, "API key cannot be empty.");
  EXPECT_EQ(d.provider_focus, Focus::ApiKey);
  // A Ctrl/Alt character edits nothing: the message stays, and so does the untouched preset.
  handle_key(d, typed(U'a', term::mods::kControl));
  ASSERT_TRUE(d.setup_status);
  d.provider_focus = Focus::Name;
  handle_key(d, typed(U'a', term::mods::kControl));
  handle_key(d, typed(U'b', term::mods::kAlt));
  EXPECT_EQ(d.provider_form.name.text, "deepseek");
  EXPECT_TRUE(d.provider_form.presets[d.provider_form.preset_index]) << "quick setup still shows the preset";
  ASSERT_TRUE(d.setup_status);
  d.provider_focus = Focus::ApiKey;
  // A real edit clears the message. The dollar name is kept as typed, and the action below carries
  // it unexpanded.
  type(d, "$DEEPSEEK_KEY");
  EXPECT_FALSE(d.setup_status);
  d.provider_focus = Focus::SaveButton;
  OnboardingAction preset = handle_key(d, pressed(term::KeyCode::Enter));
  EXPECT_EQ(preset.kind, Kind::AddProvider);
  // Filling in the key alone keeps the form a preset, so the action names the preset.
  EXPECT_EQ(preset.provider.preset, "deepseek");
  EXPECT_EQ(preset.provider.api_key, "$DEEPSEEK_KEY");
  // Editing the model makes it a custom provider.
  d.provider_focus = Focus::InitialModel;
  // The text is added at the end of the preset's model, giving deepseek-v4-flash-x. The form no
  // longer matches the preset, so the action's preset is empty and the model is sent as edited.
  type(d, "-x");
  d.provider_focus = Focus::SaveButton;
  OnboardingAction custom = handle_key(d, pressed(term::KeyCode::Enter));
  EXPECT_FALSE(custom.provider.preset);
  EXPECT_EQ(custom.provider.model, "deepseek-v4-flash-x");

  // Quick setup: Left from the first entry is Custom, which keeps only the key.
  d.provider_focus = Focus::QuickSetup;
  // Index 0 is set by hand so that Left has to wrap round to the Custom entry, the one whose slot
  // in presets is empty.
  d.provider_form.preset_index = 0;
  handle_key(d, pressed(term::KeyCode::Left));
  EXPECT_EQ(d.provider_form.name.text, "");
  EXPECT_EQ(d.provider_form.base_url.text, "");
  EXPECT_EQ(d.provider_form.api_key.text, "$DEEPSEEK_KEY");
  // A name of spaces is reported first.
  d.provider_focus = Focus::Name;
  // Custom has just emptied the base URL too, so more than one field is blank here; the expected
  // message shows that the name is checked first and that spaces do not count as a name.
  type(d, "   ");
  d.provider_focus = Focus::SaveButton;
  handle_key(d, pressed(term::KeyCode::Enter));
  EXPECT_EQ(d.setup_status->text, "Name cannot be empty.");
  // Tab order while adding: model, save, then round to the list.
  d.provider_focus = Focus::InitialModel;
  handle_key(d, pressed(term::KeyCode::Tab));
  EXPECT_EQ(d.provider_focus, Focus::SaveButton);
  handle_key(d, pressed(term::KeyCode::Tab));
  EXPECT_EQ(d.provider_focus, Focus::ProviderList);

  // The caller wrote the provider: the list selects it, the form is emptied (its key too) and
  // nothing is being edited until Enter on the list loads the provider.
  std::ofstream(w.config() / "config.json")
      << R"({"customProviders":[{"name":"mine","format":"openai","baseUrl":"http://x","apiKey":"k","model":"m1","models":["m1","m2"]}]})";
  // config.json is written before the result is applied, since the dialog takes the provider's
  // details from there; the result itself brings just success and a name.
  apply_provider_added(d, ProviderResult{true, "mine"});
  EXPECT_EQ(d.setup_status->text, "Provider \"mine\" added and activated.");
  EXPECT_EQ(d.selected_provider, "mine");
  EXPECT_EQ(d.provider_focus, Focus::ProviderList);
  EXPECT_FALSE(d.editing_provider);
  // The key matters most here: left in the form, it could be saved with the next provider added.
  for (const TextField* field : {&d.provider_form.name, &d.provider_form.api_key, &d.provider_form.base_url,
                                 &d.provider_form.model})
    EXPECT_EQ(field->text, "");
  EXPECT_EQ(d.provider_form.format_index, 0u);
  EXPECT_FALSE(d.provider_form.presets[d.provider_form.preset_index]) << "quick setup shows Custom";
  // Enter on the list loads the selected provider and moves the focus to its name. From here the
  // panel edits instead of adding, which changes its title, shows the models and lengthens the Tab
  // order.
  handle_key(d, pressed(term::KeyCode::Enter));
  EXPECT_EQ(d.provider_focus, Focus::Name);
  const std::string text = screen_text(d);
  EXPECT_NE(text.find("Edit provider"), std::string::npos) << text;
  EXPECT_NE(text.find("Provider name: mine"), std::string::npos) << text;
  EXPECT_EQ(d.provider_form.base_url.text, "http://x");
  EXPECT_EQ(d.provider_form.model.text, "m1");
  EXPECT_EQ(d.editing_provider, "mine");
  EXPECT_NE(text.find("• m1  (active)"), std::string::npos) << text;
  EXPECT_NE(text.find("• m2"), std::string::npos) << text;
  // Tab order while editing reaches the models section; an empty model is refused there.
  d.provider_focus = Focus::InitialModel;
  // The same two presses that led back to the provider list while adding now end on the new-model
  // field.
  handle_key(d, pressed(term::KeyCode::Tab));
  handle_key(d, pressed(term::KeyCode::Tab));
  EXPECT_EQ(d.provider_focus, Focus::NewModel);
  handle_key(d, pressed(term::KeyCode::Tab));
  handle_key(d, pressed(term::KeyCode::Enter));
  // Errors of the models section go to provider_status, while those of the provider form go to
  // setup_status, and the focus stays on the button.
  EXPECT_EQ(d.provider_status->text, "Model cannot be empty.");
  EXPECT_EQ(d.provider_focus, Focus::AddModelButton);
  // A refused result shows the caller's message as an error and puts the focus on Save, ready for
  // another try.
  apply_provider_added(d, ProviderResult{false, "Provider \"mine\" already exists."});
  EXPECT_EQ(d.setup_status->kind, PanelStatus::Kind::Error);
  EXPECT_EQ(d.provider_focus, Focus::SaveButton);

  // Esc closes only the panel in the first-run wizard.
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Esc)).kind, Kind::Handled);
  EXPECT_FALSE(d.provider_panel_open);
}

// Up and Down in the new-model field choose the provider the model goes to, wrapping; with none
// chosen (or the chosen one gone) they count from the first provider.
TEST(ProviderPanel, UpAndDownInTheNewModelFieldChooseTheProvider) {
  World w;
  std::ofstream(w.config() / "config.json")
      << R"({"customProviders":[)"
         R"({"name":"a","format":"openai","baseUrl":"http://a","apiKey":"k","model":"m"},)"
         R"({"name":"b","format":"openai","baseUrl":"http://b","apiKey":"k","model":"m"},)"
         R"({"name":"c","format":"openai","baseUrl":"http://c","apiKey":"k","model":"m"}]})";
  struct Case {
    std::optional<std::string> selected;
    term::KeyCode key;
    std::string chosen;
  };
  // With no usable selection the count starts at index 0: Down gives 1, which is b, and Up goes
  // below zero and wraps to c. A name that is no longer in the list behaves the same as none.
  const Case cases[] = {
      {"a", term::KeyCode::Down, "b"},         {"c", term::KeyCode::Down, "a"},
      {"a", term::KeyCode::Up, "c"},           {"b", term::KeyCode::Up, "a"},
      {std::nullopt, term::KeyCode::Down, "b"}, {std::nullopt, term::KeyCode::Up, "c"},
      {"gone", term::KeyCode::Down, "b"},      {"gone", term::KeyCode::Up, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected.value_or("(none)") + (c.key == term::KeyCode::Down ? " Down" : " Up"));
    OnboardingDialog d = OnboardingDialog::login(w.config());
    open_provider_panel(d);
    ASSERT_EQ(d.providers.size(), 3u);
    // Set after the panel is opened, so that the case's value is the one the key press sees,
    // including no selection and a name that is not in the list.
    d.selected_provider = c.selected;
    d.provider_focus = Focus::NewModel;
    d.provider_form.new_model.set("extra");
    EXPECT_EQ(handle_key(d, pressed(c.key)).kind, Kind::Handled);
    EXPECT_EQ(d.selected_provider, c.chosen);
    // Choosing a provider also loads it into the form for editing, yet the focus must stay in the
    // new-model field so that the next Up or Down goes on choosing.
    EXPECT_EQ(d.editing_provider, c.chosen);
    EXPECT_EQ(d.provider_form.name.text, c.chosen);
    EXPECT_EQ(d.provider_focus, Focus::NewModel);
  }
}

TEST(ProviderPanel, KeysAreMaskedUnlessTheyNameAVariable) {
  World w;
  OnboardingDialog d = OnboardingDialog::login(w.config());
  open_provider_panel(d);
  // The secret has nine characters and the expected text has nine bullets. A value starting with a
  // dollar sign names a variable, not the secret, so it is drawn in the clear.
  d.provider_form.api_key.set("sk-secret");
  std::string text = screen_text(d);
  EXPECT_EQ(text.find("sk-secret"), std::string::npos) << text;
  EXPECT_NE(text.find("API key: •••••••••"), std::string::npos) << text;
  d.provider_form.api_key.set("$MY_KEY");
  text = screen_text(d);
  EXPECT_NE(text.find("API key: $MY_KEY"), std::string::npos) << text;
  EXPECT_EQ(text.find("Welcome"), std::string::npos);
}

TEST(LoginList, OffersOnlyWhatWorksHere) {
  World w;
  OnboardingDialog d = OnboardingDialog::login(w.config());
  // The browser sign-in is not available: Enter on it does nothing, the row says so.
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Enter)).kind, Kind::Handled);
  EXPECT_NE(screen_text(d).find("OpenAI account — ChatGPT Plus or Pro subscription (via Codex OAuth) (temporarily unavailable)"),
            std::string::npos)
      << screen_text(d);
  // Availability is a flag on the dialog, set from outside; the same key on the same row now
  // yields an action for the caller to start the sign-in.
  d.openai_login_available = true;
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Enter)).kind, Kind::StartOpenAiLogin);
  handle_key(d, pressed(term::KeyCode::Down));  // Verado account
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Enter)).kind, Kind::Handled);
  EXPECT_FALSE(d.provider_panel_open);
  // The cursor stands at 1 after the earlier Down, so four more presses go 2, 3, 4 and back to 0:
  // the list has five rows.
  for (int i = 0; i < 4; ++i) handle_key(d, pressed(term::KeyCode::Down));
  EXPECT_EQ(d.login_cursor, 0u);  // wrapped past "Add custom provider"
}

// What Enter on a method other than the browser sign-in does, and what the hint says of it, by
// what opened the list.
TEST(LoginList, AnotherMethodGoesOnTheWayTheDialogWasOpened) {
  World w;
  struct Case {
    const char* name;
    OnboardingDialog dialog;
    Kind enter;
    const char* hint;
  };
  // The second flag separates the two first_run dialogs: without it Enter moves on to the next
  // step, with it Enter asks the caller to fill the prompt with /login. The array is not const
  // because each dialog takes keys.
  Case cases[] = {
      {"first run", OnboardingDialog::first_run(true, false, std::nullopt, w.config()), Kind::StepChanged,
       "Enter on a login method continues; Enter on \"Add custom provider\" opens the panel."},
      {"/onboarding", OnboardingDialog::first_run(true, true, std::nullopt, w.config()), Kind::SeedPrompt,
       "Enter on a login method fills /login; Enter on \"Add custom provider\" opens the panel."},
      {"/login", OnboardingDialog::login(w.config()), Kind::Handled,
       "Verado-related options are temporarily unavailable; Enter on \"Add custom provider\" opens the panel."},
  };
  for (Case& c : cases) {
    OnboardingDialog& d = c.dialog;
    const auto setup = std::find(d.steps.begin(), d.steps.end(), OnboardingStep::Setup);
    ASSERT_NE(setup, d.steps.end()) << c.name;
    // Jumps straight to the setup step, whose position is looked up because the dialogs need not
    // share the same steps.
    d.current_step = static_cast<std::size_t>(setup - d.steps.begin());
    d.login_cursor = 1;  // Verado account
    const std::string text = screen_text(d);
    EXPECT_NE(text.find(c.hint), std::string::npos) << c.name << "\n" << text;
    // Compares two truths: the row lacks the unavailable mark exactly when Enter on it does more
    // than return Handled. The drawn text and the key's effect thus cannot drift apart unnoticed.
    EXPECT_EQ(text.find("Pro, Max, Team, or Enterprise (temporarily unavailable)") == std::string::npos,
              c.enter != Kind::Handled)
        << c.name << "\n" << text;
    const OnboardingAction a = handle_key(d, pressed(term::KeyCode::Enter));
    EXPECT_EQ(a.kind, c.enter) << c.name;
    if (a.kind == Kind::SeedPrompt) EXPECT_EQ(a.text, "/login") << c.name;
  }
}

TEST(ImportStep, TogglesImportsAndSkips) {
  World w;
  w.dir.write("home/.codex/prompts/review.md", "review\n");
  w.dir.write("home/.verado/skills/pdf/SKILL.md", "pdf\n");
  // Setup is left out, so Enter on the theme leads directly to migrate.
  OnboardingDialog d = OnboardingDialog::first_run(false, false, w.home(), w.config());
  handle_key(d, pressed(term::KeyCode::Enter));  // theme -> migrate
  ASSERT_EQ(d.step(), OnboardingStep::Migrate);
  const std::string text = screen_text(d);
  EXPECT_NE(text.find("> [x] Verado skills (~/.verado/skills)  (1 item → ~/.tavik/skills)"), std::string::npos) << text;
  EXPECT_NE(text.find("  [-] Verado agents (~/.verado/agents)  (nothing found)"), std::string::npos) << text;

  handle_key(d, typed(U'j'));  // Verado agents: nothing to toggle
  handle_key(d, typed(U' '));
  // Index 1 is the Verado agents category. Nothing was found for it, so Space must not select it,
  // or the import would be asked for an empty category.
  EXPECT_FALSE(d.import_selected[1]);
  OnboardingAction run = handle_key(d, pressed(term::KeyCode::Enter));
  EXPECT_EQ(run.kind, Kind::RunImport);
  // Categories with findings start out selected, and the action lists them in category order
  // whatever row the cursor is on.
  EXPECT_EQ(run.categories, (std::vector<ImportCategory>{ImportCategory::VeradoSkills, ImportCategory::CodexPrompts}));
  // The dialog copies nothing itself: it returns RunImport, and the caller hands the counts back
  // here. Once they are in, Space has no effect on the step and Enter goes on instead of importing
  // again.
  set_import_result(d, ImportSummary{2, 0, 0});
  EXPECT_NE(screen_text(d).find("Imported 2 · skipped 0 existing · 0 failed. Press Enter to continue."),
            std::string::npos);
  EXPECT_EQ(handle_key(d, typed(U' ')).kind, Kind::Handled);
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Enter)).kind, Kind::StepChanged);
  EXPECT_EQ(d.step(), OnboardingStep::Security);

  // With every flag cleared, Enter on a category skips the step.
  handle_key(d, pressed(term::KeyCode::Left));
  d.import_selected = {};
  d.import_cursor = 0;
  EXPECT_EQ(handle_key(d, pressed(term::KeyCode::Enter)).kind, Kind::StepChanged);
}

}  // namespace
}  // namespace tavik::tui::onboarding
