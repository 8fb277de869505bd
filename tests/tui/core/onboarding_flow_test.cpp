// The onboarding wizard inside the interface: the hook input of each phase, and the actions the
// wizard answers with carried out on the interface's state and config.json (themes, completion,
// a seeded prompt, provider writes), with the phases the hooks hear in order.

#include "tui/runner/onboarding_flow.hpp"

#include <gtest/gtest.h>

#include "config/config_fixture.hpp"
#include "platform/json/json.hpp"

namespace tavik::tui::runner {
namespace {

using onboarding::OnboardingAction;
using onboarding::OnboardingDialog;

// The payload's fields as one JSON object, in their order.
std::string fields_of(const hooks::HookEventPayload& p) {
  std::string out;
  // Each field becomes name=value followed by a space, so the expected strings end in a space too.
  // dump() keeps the JSON quotes around strings and leaves booleans bare, so a value of the wrong
  // type shows up as a difference.
  for (const auto& [name, value] : p.fields) out += name + "=" + value.dump() + " ";
  return out;
}

TEST(OnboardingHookInput, EachPhaseCarriesItsOwnFields) {
  OnboardingDialog wizard;
  wizard.steps = {onboarding::OnboardingStep::Theme, onboarding::OnboardingStep::Setup,
                  onboarding::OnboardingStep::Security};
  // Steps count from 0, so 1 is the setup step here, and 3 in `past_end` is one past the last of
  // the three.
  wizard.current_step = 1;
  wizard.opened_by = "slash_onboarding";
  OnboardingDialog theme;
  theme.steps = {onboarding::OnboardingStep::Theme};
  theme.source = "Theme";
  theme.theme_only = true;
  theme.opened_by = "slash_theme";
  OnboardingDialog past_end = wizard;
  past_end.current_step = 3;
  struct Case {
    // Points at the dialogs declared above, which outlive the table. Several cases can therefore
    // share one dialog.
    const OnboardingDialog* dialog;
    std::string phase;
    std::string source;
    std::optional<onboarding::StepChange> change;
    std::optional<std::string> outcome;
    std::string want;
  };
  // An optional part that has no value is left out of the payload and not written as null. The
  // "opened" case thus has neither previous_step nor outcome, and the case past the end has no
  // step. Neighbouring raw strings join into one expected line.
  const std::vector<Case> cases = {
      {&wizard, "opened", "slash_onboarding", std::nullopt, std::nullopt,
       R"(phase="opened" source="slash_onboarding" step="setup" dialog_title="Onboarding" theme_only=false )"},
      {&wizard, "advanced", "slash_provider", onboarding::StepChange{"theme", "setup"}, std::nullopt,
       R"(phase="advanced" source="slash_provider" step="setup" previous_step="theme" next_step="setup" )"
       R"(dialog_title="Onboarding" theme_only=false )"},
      {&theme, "closed", "slash_theme", std::nullopt, "theme_selected",
       R"(phase="closed" source="slash_theme" step="theme" outcome="theme_selected" dialog_title="Theme" )"
       R"(theme_only=true )"},
      // Past the last step there is no step to name.
      {&past_end, "completed", "slash_provider", std::nullopt, "completed",
       R"(phase="completed" source="slash_provider" outcome="completed" dialog_title="Onboarding" theme_only=false )"},
  };
  for (const Case& c : cases) {
    // The source is taken from the argument and not from the dialog: the second case passes
    // "slash_provider" for a wizard whose opened_by is "slash_onboarding", and the payload carries
    // the former.
    const auto payload = onboarding_hooks::onboarding_input(*c.dialog, c.phase, c.source, c.change, c.outcome);
    EXPECT_EQ(payload.event, hooks::HookEvent::Onboarding);
    EXPECT_EQ(fields_of(payload), c.want) << c.phase;
  }
}

// After "opened", the phases name the source the dialog's kind gives, whatever opened it.
TEST(OnboardingHookInput, LaterPhasesDeriveTheirSourceFromTheDialog) {
  const std::filesystem::path dir = "/nonexistent-config";
  // The second argument is what tells the two wizards apart: with false the later phases say
  // "slash_onboarding", with true they say "slash_provider".
  OnboardingDialog first_run = OnboardingDialog::first_run(true, false, std::nullopt, dir);
  first_run.opened_by = "first_run";
  OnboardingDialog slash_onboarding = OnboardingDialog::first_run(true, true, std::nullopt, dir);
  slash_onboarding.opened_by = "slash_onboarding";
  OnboardingDialog login = OnboardingDialog::login(dir);
  login.opened_by = "slash_login";
  OnboardingDialog auth_failure = OnboardingDialog::login(dir);
  auth_failure.opened_by = "auth_failure";
  // The provider manager reports "slash_login" after opening, the same as the login dialog,
  // although its opened_by is "slash_provider".
  OnboardingDialog provider = OnboardingDialog::provider_manager(dir);
  provider.opened_by = "slash_provider";
  OnboardingDialog theme = OnboardingDialog::theme_picker(dir);
  theme.opened_by = "slash_theme";
  struct Case {
    const char* name;
    const OnboardingDialog* dialog;
    const char* later;
  };
  const Case cases[] = {
      {"first run", &first_run, "slash_onboarding"}, {"/onboarding", &slash_onboarding, "slash_provider"},
      {"/login", &login, "slash_login"},             {"auth failure", &auth_failure, "slash_login"},
      {"/provider", &provider, "slash_login"},       {"/theme", &theme, "slash_theme"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each dialog starts with an empty record. The lambda below
    // holds a reference to it and must not be used after this pass.
    std::vector<std::string> heard;
    const onboarding_hooks::HookRun run = [&](hooks::HookEventPayload p) -> Result<std::size_t> {
      // Both fields are read without a check, so each phase fired here has to carry a phase and a
      // source.
      heard.push_back(p.field("phase")->get<std::string>() + " " + p.field("source")->get<std::string>());
      return std::size_t{0};
    };
    // The four phases are fired on the same unchanged dialog. The step change is handed in as an
    // argument, so no key presses are needed to reach a given phase.
    onboarding_hooks::fire_opened(run, *c.dialog);
    onboarding_hooks::fire_advanced(run, *c.dialog, onboarding::StepChange{"theme", "setup"});
    onboarding_hooks::fire_completed(run, *c.dialog);
    onboarding_hooks::fire_closed(run, *c.dialog, "escape");
    const std::string later = c.later;
    // Only the first entry uses opened_by; the three others share the derived source. For
    // /provider this gives "opened slash_provider" and then "slash_login" three times.
    EXPECT_EQ(heard, (std::vector<std::string>{"opened " + c.dialog->opened_by, "advanced " + later,
                                               "completed " + later, "closed " + later}))
        << c.name;
  }
}

// Drives the wizard through the same calls for each test: open it, send keys or actions through
// `ctx_`, then read the results from `app_`, from config.json and from the hook lines in `heard_`.
class OnboardingFlowTest : public config::testing::ConfigFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the next line copies its `dir_` into the app. That makes
    // the wizard write to the same config.json the tests read.
    ConfigFixture::SetUp();
    app_.config_dir = dir_;
    ctx_.hooks = [this](hooks::HookEventPayload p) -> Result<std::size_t> {
      std::string line;
      // Fields are joined in this fixed order and absent ones are skipped. "advanced
      // slash_provider setup theme setup" therefore reads as phase, source, current step, previous
      // step and next step.
      for (const char* name : {"phase", "source", "step", "previous_step", "next_step", "outcome"})
        if (const json::Value* v = p.field(name)) line += std::string(line.empty() ? "" : " ") + v->get<std::string>();
      // Recorded before the failure is returned, so a test with failing hooks can still check
      // which phases were fired.
      heard_.push_back(line);
      if (fail_hooks_) return Error("hook runtime down");
      return std::size_t{2};  // effects are counted and ignored
    };
  }
  // Parsed anew on each call, so a test sees what has been written so far and not an earlier copy.
  json::Value config() { return json::Value::parse(config_text()); }
  void key(term::KeyCode code) { wizard_key(ctx_, term::KeyEvent::key(code)); }
  void type(char32_t c) { wizard_key(ctx_, term::KeyEvent::character(c)); }

  App app_;
  // Works on `app_` itself, which is how the tests can see its changes there. Members are
  // initialised in the order of declaration, so `app_` has to stay above it.
  WizardContext ctx_{app_, nullptr, nullptr, nullptr, {}};
  std::vector<std::string> heard_;
  bool fail_hooks_ = false;
};

TEST_F(OnboardingFlowTest, ThemeDialogPreviewsWithoutSavingAndAChoiceIsSavedWithoutCompletingOnboarding) {
  // The starting theme matters: the picker begins at the current one, so a single Down moves from
  // dark to light.
  write_config(R"({"theme":"dark"})");
  open_wizard(ctx_, WizardCommand::Theme);
  ASSERT_TRUE(app_.onboarding);
  key(term::KeyCode::Down);
  EXPECT_EQ(app_.styles.theme, ThemeName::Light) << "the preview recolours the interface at once";
  EXPECT_EQ(config().value("theme", ""), "dark") << "a preview is not saved";
  key(term::KeyCode::Enter);
  EXPECT_FALSE(app_.onboarding) << "choosing closes the theme dialog";
  EXPECT_EQ(app_.styles.theme, ThemeName::Light);
  EXPECT_EQ(config().value("theme", ""), "light");
  // Choosing in the theme dialog saves the theme alone. Completion is written only by the wizard's
  // own end, so the hooks hear "closed" here and not "completed".
  EXPECT_FALSE(config().contains("hasCompletedOnboarding"));
  EXPECT_EQ(heard_, (std::vector<std::string>{"opened slash_theme theme", "closed slash_theme theme theme_selected"}));

  // A theme only previewed stays on screen after Esc, and is still not saved.
  open_wizard(ctx_, WizardCommand::Theme);
  // The picker now starts at light, the theme just saved, so one Down lands on DarkDaltonized.
  key(term::KeyCode::Down);
  EXPECT_EQ(app_.styles.theme, ThemeName::DarkDaltonized);
  key(term::KeyCode::Esc);
  EXPECT_FALSE(app_.onboarding);
  EXPECT_EQ(app_.styles.theme, ThemeName::DarkDaltonized);
  // Screen and file now differ on purpose: the app shows DarkDaltonized while config.json still
  // says light.
  EXPECT_EQ(config().value("theme", ""), "light");
}

TEST_F(OnboardingFlowTest, TheWizardWalksItsStepsAndCompletes) {
  // No config has been written, so the wizard starts on its default theme, dark.
  open_wizard(ctx_, WizardCommand::Onboarding);
  ASSERT_TRUE(app_.onboarding);
  // No home folders to import from: theme, setup, security.
  EXPECT_EQ(app_.onboarding->steps.size(), 3u);
  key(term::KeyCode::Enter);  // the theme stays dark and is saved; on to the setup step
  ASSERT_TRUE(app_.onboarding);
  EXPECT_EQ(config().value("theme", ""), "dark");
  key(term::KeyCode::Right);  // setup to security
  // Going back is reported as "advanced" too, with the steps swapped: "setup security setup" means
  // now at setup, coming from security, going to setup.
  key(term::KeyCode::Left);   // and back
  key(term::KeyCode::Right);
  // Enter on the last step completes the wizard. "completed" is then the final phase heard, with
  // no "closed" after it, and it still names the security step.
  key(term::KeyCode::Enter);  // past the security notes
  EXPECT_FALSE(app_.onboarding);
  EXPECT_EQ(config().value("hasCompletedOnboarding", false), true);
  // Opened by /onboarding; the wizard a command opened reports "slash_provider" afterwards.
  EXPECT_EQ(heard_, (std::vector<std::string>{
                        "opened slash_onboarding theme",
                        "advanced slash_provider setup theme setup",
                        "advanced slash_provider security setup security",
                        "advanced slash_provider setup security setup",
                        "advanced slash_provider security setup security",
                        "completed slash_provider security completed",
                    }));
}

TEST_F(OnboardingFlowTest, EscClosesAndAFailingHookRuntimeChangesNothing) {
  // Set before the wizard opens, so that the "opened" phase fails as well as the "closed" one.
  fail_hooks_ = true;
  open_wizard(ctx_, WizardCommand::Login);
  ASSERT_TRUE(app_.onboarding);
  key(term::KeyCode::Esc);
  EXPECT_FALSE(app_.onboarding);
  EXPECT_EQ(heard_, (std::vector<std::string>{"opened slash_login setup", "closed slash_login setup escape"}));
  // Opening the login dialog and leaving it must not create the file, not even with default
  // values.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
}

TEST_F(OnboardingFlowTest, ActionsWhoseDialogIsGoneOrThatSeedThePrompt) {
  // Finished after the slot was emptied: completion is still written, no hook hears of it.
  apply_onboarding_action(ctx_, OnboardingAction::of(OnboardingAction::Kind::Finished));
  // The dialog slot is empty at this point, so the write cannot depend on an open wizard.
  EXPECT_EQ(config().value("hasCompletedOnboarding", false), true);
  EXPECT_TRUE(heard_.empty());

  // A live dialog is needed for this half: seeding the prompt closes it, and the close is what the
  // hooks hear.
  open_wizard(ctx_, WizardCommand::Onboarding);
  OnboardingAction seed = OnboardingAction::of(OnboardingAction::Kind::SeedPrompt);
  seed.text = "/login";
  apply_onboarding_action(ctx_, seed);
  EXPECT_FALSE(app_.onboarding);
  EXPECT_EQ(app_.composer.text, "/login");
  // "/login" has six characters, so the cursor stands at the end, ready for further typing.
  EXPECT_EQ(app_.composer.cursor, 6u);
  // The last entry is compared because "opened" was recorded first. The source is the later one
  // for /onboarding, and the outcome names the action that closed the dialog.
  EXPECT_EQ(heard_.back(), "closed slash_provider theme seed_prompt");
}

TEST_F(OnboardingFlowTest, TheProviderManagerEditsConfiguredProvidersAndShowsWriteErrors) {
  // The active provider is the one the manager selects on opening, and its model "m1" fills the
  // form.
  write_config(R"({"activeCustomProvider":"local","customProviders":[
    {"name":"local","format":"openai","baseUrl":"http://127.0.0.1:1/v1","apiKey":"$LOCAL_KEY","model":"m1"}]})");
  open_wizard(ctx_, WizardCommand::Provider);
  ASSERT_TRUE(app_.onboarding);
  // Refers to the dialog inside the optional, so it is valid only while the dialog stays open. The
  // checks after Esc go through `app_` for that reason.
  const OnboardingDialog& d = *app_.onboarding;
  EXPECT_EQ(d.source, "Provider");
  EXPECT_TRUE(d.provider_panel_open);
  EXPECT_EQ(d.provider_focus, onboarding::ProviderPanelFocus::ProviderList);
  EXPECT_EQ(d.editing_provider, "local");
  EXPECT_EQ(d.provider_form.model.text, "m1");

  // A model for a provider that is not there: the write fails and the panel says why.
  OnboardingAction add = OnboardingAction::of(OnboardingAction::Kind::AddModel);
  add.provider.name = "missing";
  add.text = "m2";
  apply_onboarding_action(ctx_, add);
  // Stops the test when no status was set, because the lines below dereference it. The dialog must
  // also still be open: a failed write reports in the panel and does not close it.
  ASSERT_TRUE(app_.onboarding->provider_status);
  EXPECT_EQ(app_.onboarding->provider_status->kind, onboarding::PanelStatus::Kind::Error);
  EXPECT_NE(app_.onboarding->provider_status->text.find("missing"), std::string::npos)
      << app_.onboarding->provider_status->text;

  // Adding a model to the configured one writes it; Esc closes the whole manager.
  add.provider.name = "local";
  apply_onboarding_action(ctx_, add);
  // The added model becomes the provider's current one, replacing "m1" in the file.
  EXPECT_EQ(config()["customProviders"][0].value("model", ""), "m2");
  // A single Esc is enough even though the provider panel is open; it does not step back to an
  // outer view first.
  key(term::KeyCode::Esc);
  EXPECT_FALSE(app_.onboarding);
  EXPECT_EQ(heard_.front(), "opened slash_provider setup");
  // Built like the login dialog, it closes as one.
  EXPECT_EQ(heard_.back(), "closed slash_login setup escape");
}

}  // namespace
}  // namespace tavik::tui::runner
