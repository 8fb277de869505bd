// The Remote Control dialog's view of the bridge state, its texts and its keys.
#include <gtest/gtest.h>

#include "tui/input/bridge_dialog.hpp"

namespace tavik::tui::input {
namespace {

// A test picks what this runtime reports by writing its public fields before the view is built.
// The session id is preset and no test clears it, so a view built over this runtime is expected to
// have a session.
class FakeRuntime final : public bridge::RemoteControlRuntime {
 public:
  void disconnect() override { ++disconnects; }
  std::uint8_t status() const override { return status_value; }
  std::optional<std::string> last_error() const override { return error; }
  std::optional<std::string> session_id() const override { return session; }
  int disconnects = 0;
  std::uint8_t status_value = 2;
  std::optional<std::string> error;
  std::optional<std::string> session = "sess-1";
};

// The two web addresses differ on purpose, so the expected notice shows which one was used: the
// first gains "/code?bridge=env-7" while connecting, the second gains "?bridge=env-7" once
// attached.
const bridge::BridgeInfo kInfo{"env-7", "sess-1", "https://web.example", "https://app.example", "https://s"};

TEST(BridgeDialogTest, ViewFollowsTheBridgeState) {
  // Neighbouring rows isolate one input. "registering" and "failed" share status 1 and differ only
  // in the error, so an error outranks the status. "connected" and "reconnecting" expect the same
  // notice, but status 0 while attached changes the title.
  struct Case {
    const char* name;
    bool info;
    bool runtime;
    bool attached;
    std::uint8_t status;
    std::optional<std::string> error;
    const char* title;
    std::optional<std::string> notice;
  } cases[] = {
      {"nothing", false, false, false, 2, {}, "Remote Control failed", "Something went wrong, please try again"},
      {"info only", true, false, false, 2, {}, "Remote Control connecting\u2026",
       "Code everywhere with the Verado app or https://web.example/code?bridge=env-7"},
      {"connected", true, false, true, 2, {}, "Remote Control active",
       "Continue coding in the Verado app or https://app.example?bridge=env-7"},
      {"registering", false, true, false, 1, {}, "Remote Control connecting\u2026", std::nullopt},
      {"reconnecting", true, true, true, 0, {}, "Remote Control reconnecting",
       "Continue coding in the Verado app or https://app.example?bridge=env-7"},
      {"failed", false, true, false, 1, "registration failed", "Remote Control failed",
       "Something went wrong, please try again"},
      {"connected without link", false, true, true, 2, {}, "Remote Control active", std::nullopt},
  };
  for (const auto& c : cases) {
    bridge::BridgeState state;
    std::shared_ptr<FakeRuntime> rt;
    if (c.runtime) {
      rt = std::make_shared<FakeRuntime>();
      rt->status_value = c.status;
      rt->error = c.error;
      // The runtime has to be set before set_connected names it, because the state refuses a
      // runtime it does not hold, as the end of the key test shows.
      state.set_runtime(rt);
    }
    // Without a runtime this passes a null pointer, which matches a state that holds none; the
    // "connected" row relies on that to become attached.
    state.set_connected(rt.get(), c.info ? std::optional(kInfo) : std::nullopt, c.attached);
    const RemoteControlView v = view_model(state);
    EXPECT_EQ(status_title(v), c.title) << c.name;
    EXPECT_EQ(status_text(v), c.notice) << c.name;
    EXPECT_EQ(v.environment.has_value(), c.info) << c.name;
    // The session follows the runtime and not the info: "info only" carries "sess-1" inside kInfo
    // and still expects no session.
    EXPECT_EQ(v.session.has_value(), c.runtime) << c.name;
  }
  // A state that nobody has touched must explain itself with the not-attached error.
  bridge::BridgeState empty;
  EXPECT_EQ(view_model(empty).error, std::string(kNotAttached));
}

// The standard frame: nothing is filled with a background, and the status title has its colour
// alone.
TEST(BridgeDialogTest, DrawsTheStandardFrameWithoutABackgroundFill) {
  bridge::BridgeState empty;
  term::Buffer buf(term::Rect{0, 0, 60, 8});
  render_remote_control_dialog(RemoteControlDialogState{"proj", "main", false}, empty, buf, buf.area());
  // Every cell of the 60 by 8 area is checked, so a fill behind the border, the text or the blank
  // space would be caught.
  for (std::uint16_t y = 0; y < 8; ++y)
    for (std::uint16_t x = 0; x < 60; ++x) EXPECT_EQ(buf.cell(x, y)->bg, term::Color::reset()) << x << "," << y;
  EXPECT_EQ(buf.cell(0, 0)->symbol, "\u250c");
  // Cell (1, 1) is the first one inside the border, where the title "Remote Control ..." begins.
  const term::Cell* title = buf.cell(1, 1);
  EXPECT_EQ(title->symbol, "R");
  // Masking with Bold tests that one bit, so other modifiers on the title do not fail the check.
  EXPECT_EQ(title->modifier & term::Modifier::Bold, term::Modifier::None);
}

TEST(BridgeDialogTest, DetailSuffixJoinsWhatIsThere) {
  // Each part that is not empty brings its own leading separator, so the result can follow other
  // text directly and two empty parts add nothing.
  EXPECT_EQ(detail_suffix("", "b"), " \u00b7 b");
  EXPECT_EQ(detail_suffix("a", "b"), " \u00b7 a \u00b7 b");
  EXPECT_EQ(detail_suffix("a", ""), " \u00b7 a");
  EXPECT_EQ(detail_suffix("", ""), "");
}

TEST(BridgeDialogTest, KeysToggleQrCloseAndDisconnectOnlyWhenAttached) {
  bridge::BridgeState state;
  RemoteControlDialogState dialog;
  // The dialog and the state are captured by reference, so each press acts on what the earlier
  // ones left behind.
  auto press = [&](term::KeyEvent k) { return handle_remote_control_key(dialog, k, state); };
  EXPECT_EQ(press(term::KeyEvent::character(U' ')), RemoteControlKeyOutcome::Stay);
  EXPECT_TRUE(dialog.show_qr);
  EXPECT_EQ(press(term::KeyEvent::character(U' ')), RemoteControlKeyOutcome::Stay);
  EXPECT_FALSE(dialog.show_qr);
  EXPECT_EQ(press(term::KeyEvent::character(U'x')), RemoteControlKeyOutcome::Stay);
  // Nothing is attached yet, so the disconnect key has nothing to end and just closes the dialog.
  EXPECT_EQ(press(term::KeyEvent::character(U'D')), RemoteControlKeyOutcome::Close);
  EXPECT_EQ(press(term::KeyEvent::key(term::KeyCode::Esc)), RemoteControlKeyOutcome::Close);
  EXPECT_EQ(press(term::KeyEvent::key(term::KeyCode::Enter)), RemoteControlKeyOutcome::Close);
  auto rt = std::make_shared<FakeRuntime>();
  state.set_runtime(rt);
  state.set_connected(rt.get(), kInfo, true);
  // The handler only reports the outcome and leaves the state alone, which is why the detach below
  // still gets the runtime back.
  EXPECT_EQ(press(term::KeyEvent::character(U'd')), RemoteControlKeyOutcome::Disconnect);
  // What the loop does then: the state is emptied and the runtime told to disconnect.
  auto taken = state.detach();
  ASSERT_EQ(taken, rt);
  EXPECT_FALSE(state.is_attached());
  EXPECT_FALSE(state.read_state().info);
  // A second detach yields null, so the same runtime is not handed out twice.
  EXPECT_FALSE(state.detach());
  // A runtime that was detached cannot re-attach itself.
  state.set_connected(rt.get(), kInfo, true);
  EXPECT_FALSE(state.is_attached());
}

TEST(BridgeDialogTest, SeedNamesTheFolderAndHasNoBranchOutsideGit) {
  // The root has no last path component, so the label falls back to the path itself.
  const auto seed = remote_control_seed("/");
  EXPECT_EQ(seed.workspace_label, "/");
  EXPECT_EQ(seed.branch, "");
  // The trailing slash must not produce an empty label.
  EXPECT_EQ(remote_control_seed("/tmp/").workspace_label, "tmp");
}

}  // namespace
}  // namespace tavik::tui::input
