// `tavik update ...` as a user runs it: the status lines, the update runner's pass and its lock,
// and registering the runner with a stand-in systemctl that records what it was asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/fs/file_lock.hpp"
#include "support/run_binary/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::test::RunOptions;
using tavik::test::RunResult;

// Reads the whole file through stream buffer iterators, which keep blanks and newlines, so its
// result can be compared byte for byte. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh temporary tree that stands for the user's home, and the real binary is
// run against it as a child process. Tests talk to the program through its arguments, environment
// and files, and judge it by exit code, output and what it leaves on disk.
class UpdateCli : public ::testing::Test {
 protected:
  // Neither this directory nor `config()` is created by the fixture. A test that writes into them
  // before the first run has to create them itself.
  fs::path home() const { return dir_.path() / "home"; }
  fs::path config() const { return home() / ".tavik"; }

  // Runs the binary once to its end. Entries in `env` are applied after the defaults, so a caller
  // can replace HOME or add a PATH.
  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = {{"HOME", home().string()}, {"TAVIK_CONFIG_DIR", config().string()},
             {"TAVIK_LOG_DIR", (dir_.path() / "logs").string()}};
    for (auto& [k, v] : env) o.env[k] = v;
    // Values from the shell that started the tests are removed, so the outcome does not depend on
    // the developer's own settings.
    o.unset_env = {"TAVIK_LOG", "PREFIX", "APPDATA"};
    o.cwd = dir_.path().string();
    RunResult r = tavik::test::run_binary(TAVIK_BINARY_PATH, o);
    // This is an EXPECT because gtest's ASSERT macros return without a value and do not compile in
    // a function that returns a result.
    EXPECT_TRUE(r.error.empty()) << r.error;
    return r;
  }

  // A systemctl on PATH that logs its arguments and fails when they contain `fail_on`.
  std::map<std::string, std::string> fake_systemctl(const std::string& fail_on = "never") {
    // The arguments are logged before they are matched, so a call that is made to fail is recorded
    // too. The pattern is quoted in the `case`, so `fail_on` matches literally anywhere in the
    // joined arguments; the default "never" matches none of the calls these tests expect.
    const std::string script = "#!/bin/sh\necho \"$*\" >> '" + dir_.file("systemctl.log") + "'\ncase \"$*\" in *'" +
                               fail_on + "'*) echo 'Failed to reload' >&2; exit 1;; esac\nexit 0\n";
    const std::string path = dir_.write("bin/systemctl", script);
    fs::permissions(path, fs::perms::owner_all);
    return {{"PATH", dir_.file("bin") + ":/usr/bin:/bin"}};
  }

  tavik::testing::TempDir dir_{"tavik-e2e-update"};
};

TEST_F(UpdateCli, StatusShowsPreferencesAndHowTheProgramWasInstalled) {
  fs::create_directories(config());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the binary starts. The blanks around "stable" are there to be trimmed.
  std::ofstream(config() / "config.json") << R"({"updates":{"channel":" stable ","skippedVersion":"0.2.0"}})";
  RunResult r = run({"update", "status"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The binary under test lies in the workspace's build folder, not under target/debug or
  // target/release: a Tavik-named executable with no other evidence, reported as standalone.
  EXPECT_NE(r.out.find("disabled: no\nautoInstall: no\ninstallationSource: native\nautoInstallSupported: no\n"
                       "autoInstallSupport: native standalone auto-install is not active yet; notify-only\n"
                       "installationEvidence: standalone Tavik-named executable without verified npm/dev metadata: " +
                       fs::canonical(TAVIK_BINARY_PATH).string() + "\n"),
            std::string::npos)
      << r.out;
  // The newline in front ties the match to the start of a line. The configuration names no
  // dismissed version, hence "(none)".
  EXPECT_NE(r.out.find("\nchannel: stable\nskippedVersion: 0.2.0\ndismissedVersion: (none)\n"), std::string::npos);
}

TEST_F(UpdateCli, RunOnceRecordsItsPassAndAHeldLockSkipsTheNext) {
  RunResult r = run({"update", "service", "run-once"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("updateServiceRunOnce: dry-run complete\ncheckStatus: skipped\ninstallationAttempted: no\n"
                       "statePath: " + (config() / "update_state.json").string()),
            std::string::npos)
      << r.out;
  // A pass that ends normally removes its lock file, unlike a killed one, which leaves it behind.
  EXPECT_FALSE(fs::exists(config() / "update.lock"));
  const std::string state = read(config() / "update_state.json");
  EXPECT_NE(state.find("\"lastDetectedInstallationSource\": \"native\""), std::string::npos) << state;

  RunResult status = run({"update", "service", "status"}, fake_systemctl());
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("checkStatus: skipped\nlastError: Phase 3D dry-run"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("serviceRegistration: registered\n"), std::string::npos) << status.out;

  // Another pass holds the lock: this one reports it and leaves the record alone.
  auto held = tavik::fs::FileLock::try_lock(config() / "update.lock");
  ASSERT_TRUE(held && *held);
  RunResult skipped = run({"update", "service", "run-once"});
  EXPECT_EQ(skipped.exit_code, 0);
  // The whole output is compared, so a skipped pass may print nothing beyond these two lines. Its
  // exit code is still 0: finding the lock taken is not a failure.
  EXPECT_EQ(skipped.out, "updateServiceRunOnce: skipped\nreason: lock contended at " +
                             (config() / "update.lock").string() + "\n");
  EXPECT_EQ(read(config() / "update_state.json"), state);
  held->reset();

  // A record that does not read ends the status after its first lines; preferences that do not
  // read end it before anything is written.
  std::ofstream(config() / "update_state.json", std::ios::trunc) << "{";
  RunResult torn = run({"update", "service", "status"}, fake_systemctl());
  EXPECT_EQ(torn.exit_code, 1);
  EXPECT_EQ(torn.out, "updateService: dry-run/status-only (package installation inactive)\nstatePath: " +
                          (config() / "update_state.json").string() + "\n");
  std::ofstream(config() / "config.json", std::ios::trunc) << "{";
  // Both files are now broken. The empty output shows that the preferences are read first, before
  // the header lines that the torn record alone still let through.
  RunResult both = run({"update", "service", "status"}, fake_systemctl());
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err.find((config() / "config.json").string()), std::string::npos) << both.err;
}

TEST_F(UpdateCli, AKilledHolderDoesNotBlockTheNextPass) {
  fs::create_directories(config());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The lock has to belong to another process, because the test is about what remains when that
  // process dies without running its destructors.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = tavik::fs::FileLock::try_lock(config() / "update.lock");
    // The byte tells the parent whether the lock was taken. The parent's blocking read also makes
    // it wait until the attempt is over, so the pass below cannot get ahead of the child.
    const char ok = (lock && *lock) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_NE(run({"update", "service", "run-once"}).out.find("skipped"), std::string::npos);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The dead holder's file is still there, its lock gone with it.
  EXPECT_TRUE(fs::exists(config() / "update.lock"));
  // The child has been killed and waited for by now, so its descriptors are closed and the
  // leftover file alone must not stop this pass.
  RunResult r = run({"update", "service", "run-once"});
  EXPECT_NE(r.out.find("dry-run complete"), std::string::npos) << r.out << r.err;
}

TEST_F(UpdateCli, TwoPassesAtOnceBothEndWellAndOneRuns) {
  // `std::launch::async` forces two threads. With the default policy a call could be put off until
  // `get()`, and the passes might then run one after the other.
  auto a = std::async(std::launch::async, [&] { return run({"update", "service", "run-once"}); });
  auto b = std::async(std::launch::async, [&] { return run({"update", "service", "run-once"}); });
  RunResult ra = a.get();
  RunResult rb = b.get();
  EXPECT_EQ(ra.exit_code, 0);
  EXPECT_EQ(rb.exit_code, 0);
  const int ran = (ra.out.find("dry-run complete") != std::string::npos) +
                  (rb.out.find("dry-run complete") != std::string::npos);
  // The count may be 1 or 2. If the passes overlap, the second is skipped; if the first ends
  // before the second tries the lock, both run. Zero would mean that each gave way to the other.
  EXPECT_GE(ran, 1) << ra.out << rb.out;
  EXPECT_FALSE(fs::exists(config() / "update.lock"));
}

TEST_F(UpdateCli, InstallWritesUserUnitsAndUninstallRemovesThem) {
  const auto env = fake_systemctl();
  RunResult r = run({"update", "service", "install"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path units = home() / ".config" / "systemd" / "user";
  EXPECT_NE(r.out.find("updateServiceInstall: registered\nsystemd user timer at " + (units / "tavik-update.timer").string()),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("commandExecuted: systemctl --user daemon-reload\n"
                       "commandExecuted: systemctl --user enable --now tavik-update.timer\n"
                       "scope: per-user only; no admin service or privileged location was used\n"),
            std::string::npos);
  // The exact text fixes the number and the order of the calls: systemd has to reload its unit
  // files before it can enable a timer that was just written.
  EXPECT_EQ(read(dir_.path() / "systemctl.log"), "--user daemon-reload\n--user enable --now tavik-update.timer\n");
  const std::string service = read(units / "tavik-update.service");
  // The unit names the binary by its canonical path, with symbolic links resolved, so the
  // expectation resolves the path in the same way.
  EXPECT_NE(service.find("ExecStart=" + fs::canonical(TAVIK_BINARY_PATH).string() + " update service run-once\n"),
            std::string::npos)
      << service;
  EXPECT_NE(read(units / "tavik-update.timer").find("OnUnitActiveSec=3600s\n"), std::string::npos);

  RunResult off = run({"update", "service", "uninstall"}, env);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_NE(off.out.find("updateServiceUninstall: unregistered\nRemove Tavik systemd user timer registration only.\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(units / "tavik-update.service"));
  EXPECT_FALSE(fs::exists(units / "tavik-update.timer"));
}

TEST_F(UpdateCli, AFailedRegistrationRollsBackItsUnits) {
  RunResult r = run({"update", "service", "install"}, fake_systemctl("daemon-reload"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("service command failed (status 1): systemctl --user daemon-reload stdout= stderr=Failed to "
                       "reload"),
            std::string::npos)
      << r.err;
  // One line means that the install stopped at the failed reload and never asked for the timer to
  // be enabled.
  EXPECT_EQ(read(dir_.path() / "systemctl.log"), "--user daemon-reload\n");
  // The units are written before the reload, so a failure there has to take both files away again.
  EXPECT_FALSE(fs::exists(home() / ".config" / "systemd" / "user" / "tavik-update.service"));
  EXPECT_FALSE(fs::exists(home() / ".config" / "systemd" / "user" / "tavik-update.timer"));
}

}  // namespace
