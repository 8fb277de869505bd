#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "launch/channel_entries.hpp"
#include "cli/command_line.hpp"
#include "cli/startup.hpp"
#include "engine-core/permission/mode_policy.hpp"
#include "support/temp_dir.hpp"

namespace tavik::cli {
namespace {

Cli parse(std::vector<std::string> args) {
  ParseOutcome r = parse_command_line(args);
  EXPECT_TRUE(std::holds_alternative<Cli>(r));
  return std::holds_alternative<Cli>(r) ? std::get<Cli>(r) : Cli{};
}

std::string conflict(std::vector<std::string> args) {
  Status st = check_conflicts(parse(std::move(args)));
  return st.ok() ? "" : st.error().message();
}

TEST(Startup, ConflictChecksFirstMatchWins) {
  EXPECT_EQ(conflict({"--bg", "p", "attach", "J"}), "--bg cannot be combined with a subcommand");
  EXPECT_EQ(conflict({"--bg", "p", "-c", "stop", "J"}), "--bg cannot be combined with a subcommand");
  EXPECT_EQ(conflict({"--bg", "p", "-c"}), "--continue cannot be combined with --bg");
  EXPECT_EQ(conflict({"--bg", "p", "-c", "--acp"}), "--continue cannot be combined with --bg");
  EXPECT_EQ(conflict({"-c", "--acp"}), "--continue cannot be combined with --acp");
  EXPECT_EQ(conflict({"-c", "attach", "J"}), "--continue cannot be combined with a subcommand");
  EXPECT_EQ(conflict({"--bg", "p", "--acp"}), "");
  EXPECT_EQ(conflict({"-c"}), "");
  // A prompt only the interactive interface can take; the four checks above still come first.
  EXPECT_EQ(conflict({"hello", "attach", "J"}),
            "a prompt cannot be combined with a subcommand; to send a word that names a subcommand as the prompt, "
            "write it after `--` (tavik -- logs)");
  EXPECT_EQ(conflict({"-c", "hello", "attach", "J"}), "--continue cannot be combined with a subcommand");
  EXPECT_EQ(conflict({"--bg", "p", "hello"}),
            "a prompt cannot be combined with --bg; give the background job's prompt as the value of --bg");
  EXPECT_EQ(conflict({"--acp", "hello"}),
            "a prompt cannot be combined with --acp; in ACP mode the editor sends the prompts, so leave out the "
            "prompt or --acp");
  EXPECT_EQ(conflict({"-c", "--acp", "hello"}), "--continue cannot be combined with --acp");
  EXPECT_EQ(conflict({"-c", "hello"}), "");
  EXPECT_EQ(conflict({"--resume", "sess-1", "hello"}), "");
}

TEST(Startup, RoutesAndLogDestinations) {
  struct Case {
    std::vector<std::string> args;
    Route route;
    bool to_file;
  } cases[] = {
      {{}, Route::Main, true},
      {{"--acp"}, Route::Main, false},
      {{"--bg", "p"}, Route::Main, true},
      {{"--bg", "p", "--acp"}, Route::Main, false},
      {{"agents"}, Route::AgentView, true},
      {{"agents", "service", "status"}, Route::Headless, false},
      {{"attach", "J"}, Route::Headless, true},
      {{"logs", "J"}, Route::Headless, false},
      {{"__background-worker", "--job-id", "J"}, Route::Headless, true},  // its output is the job's log
  };
  for (const auto& c : cases) {
    Cli cli = parse(c.args);
    EXPECT_EQ(choose_route(cli), c.route) << (c.args.empty() ? "" : c.args.front());
    EXPECT_EQ(log_to_file(cli, c.route), c.to_file) << (c.args.empty() ? "" : c.args.front());
  }
}

TEST(Startup, EnterCwdErrorsNameTheAbsolutePath) {
  auto before = std::filesystem::current_path();
  auto r = enter_cwd("no-such-dir-for-tavik");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to enter --cwd " + (before / "no-such-dir-for-tavik").string());
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_NE(r.error().causes()[0].find("No such file or directory"), std::string::npos);
  EXPECT_EQ(std::filesystem::current_path(), before);

  auto tmp = std::filesystem::temp_directory_path() / ("tavik-cwd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp / "sub");
  auto ok = enter_cwd(tmp / "sub" / ".." / "sub");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, tmp / "sub" / ".." / "sub");  // lexical, links and dots kept
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(tmp / "sub"));
  std::filesystem::current_path(before);
  std::filesystem::remove_all(tmp);
}

// An added directory is stored absolute, so the permission check (which honours absolute
// directories only) grants it wherever the session or job later runs; a path that names nothing
// to grant is refused by name. Each granted row is checked against what acceptEdits then allows.
TEST(Startup, AddedDirectoriesAreAbsoluteAndGrantOnlyWhatTheyName) {
  tavik::testing::TempDir root("tavik-add-dir");
  const std::filesystem::path base = root.path() / "proj";
  const std::filesystem::path other = root.path() / "other";
  std::filesystem::create_directories(base);
  std::filesystem::create_directories(other / "sub");
  std::filesystem::create_directory_symlink(other, base / "link");
  std::filesystem::create_directory_symlink(root.path() / "missing", base / "dangling");
  root.write("proj/notes.txt", "x");
  root.write("secret/key.txt", "x");
  const std::string r = root.path().string();
  struct Case {
    std::string given;
    std::string resolved;  // empty: refused with `error`
    std::string error;
    std::string granted;  // a file the grant covers
    std::string refused;  // a file beside it that stays asked about
  } cases[] = {
      {"../other", r + "/other", "", r + "/other/a.txt", r + "/other/../secret/key.txt"},
      {"../other/", r + "/other", "", r + "/other/sub/b.txt", r + "/otherwise/a.txt"},
      {"./../other/./sub/..", r + "/other", "", r + "/other/a.txt", r + "/proj/a.txt"},
      {"../other/sub//", r + "/other/sub", "", r + "/other/sub/b.txt", r + "/other/a.txt"},
      {r + "/other/", r + "/other", "", r + "/other/a.txt", r + "/secret/key.txt"},
      // A link is granted under the name given; a path that climbs out through it is not.
      {"link", r + "/proj/link", "", r + "/proj/link/a.txt", r + "/proj/link/../notes.txt"},
      {"../missing", "",
       "--add-dir ../missing names " + r + "/missing, which does not exist; create the directory or correct the path",
       "", ""},
      {"dangling", "",
       "--add-dir dangling names " + r +
           "/proj/dangling, which does not exist; create the directory or correct the path",
       "", ""},
      {r + "/gone", "", "--add-dir " + r + "/gone does not exist; create the directory or correct the path", "", ""},
      {"notes.txt", "",
       "--add-dir notes.txt names " + r + "/proj/notes.txt, which is not a directory; name the directory to grant", "",
       ""},
      {"", "", "--add-dir was given an empty path; name the directory to grant, or leave out the option", "", ""},
      {"  ", "", "--add-dir was given an empty path; name the directory to grant, or leave out the option", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("--add-dir '" + c.given + "'");
    auto got = absolute_added_dirs({std::filesystem::path(c.given)}, base);
    if (c.resolved.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front().string(), c.resolved);
    // No working directory: only the added directory can grant.
    const std::vector<std::string> dirs = {got->front().string()};
    auto verdict = [&](const std::string& file) {
      const json::Value input = {{"file_path", file}};
      return permissions::settle_ask_by_mode(PermissionMode::AcceptEdits,
                                             permissions::AskingCall{"Write", input, std::nullopt, dirs})
          .verdict;
    };
    EXPECT_EQ(verdict(c.granted), permissions::ModeVerdict::Allow) << c.granted;
    EXPECT_EQ(verdict(c.refused), permissions::ModeVerdict::Ask) << c.refused;
  }
  // Order is kept, and the first refused directory is the one named.
  auto both = absolute_added_dirs({"../other", std::filesystem::path(r + "/other/sub")}, base);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(*both, (std::vector<std::filesystem::path>{other, other / "sub"}));
  auto second_bad = absolute_added_dirs({"../other", "nowhere"}, base);
  ASSERT_FALSE(second_bad.ok());
  EXPECT_NE(second_bad.error().message().find("--add-dir nowhere names"), std::string::npos);
  // Without a readable working directory a relative path cannot be placed; an absolute one can.
  auto unplaced = absolute_added_dirs({"../other"}, std::nullopt);
  ASSERT_FALSE(unplaced.ok());
  EXPECT_EQ(unplaced.error().message(),
            "cannot resolve --add-dir ../other: the current directory cannot be read; give the directory as an "
            "absolute path");
  EXPECT_TRUE(absolute_added_dirs({other}, std::nullopt).ok());
}

TEST(Startup, LaunchOptionsCopyTheCommandLine) {
  Cli cli = parse({"--resume", "sess-x", "--model", "m", "--add-dir", "a", "--effort", "low", "--permission-mode",
                   "auto", "--strict-mcp-config"});
  auto o = build_launch_options(cli, {}, {});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->resume_session_id, "sess-x");  // passed on unchecked
  EXPECT_EQ(o->model, "m");
  EXPECT_EQ(o->add_dirs, std::vector<std::string>{"a"});
  EXPECT_EQ(o->effort, EffortLevel::Low);
  EXPECT_EQ(o->permission_mode, PermissionMode::Auto);
  EXPECT_TRUE(o->strict_mcp_config);
  EXPECT_FALSE(o->open_agent_view);
  EXPECT_TRUE(o->startup_notices.empty());
  EXPECT_FALSE(o->working_dir_text || o->attached_job_id || o->attached_transcript_path);
  EXPECT_FALSE(o->initial_prompt);
}

// The prompt goes to the interface as written; a blank one sends nothing, as Enter on a blank
// composer does.
TEST(Startup, LaunchOptionsCarryThePromptUnlessItIsBlank) {
  for (const auto& [args, want] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
           {{" fix the tests "}, " fix the tests "},
           {{"--", "/help"}, "/help"},
           {{""}, std::nullopt},
           {{" \t "}, std::nullopt},
           {{"--resume", "sess-1", "more"}, "more"},
       }) {
    auto o = build_launch_options(parse(args), {}, {});
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->initial_prompt, want) << args.back();
  }
}

TEST(ChannelEntries, ParsesAndNamesTheFirstBadEntry) {
  auto ok = parse_channel_entries({"plugin:a@m", "server:x@y", "server:s"});
  ASSERT_EQ(ok.index(), 0u);
  const auto& v = std::get<0>(ok);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], (ChannelEntry{ChannelEntry::Kind::Plugin, "a", "m"}));
  EXPECT_EQ(v[1], (ChannelEntry{ChannelEntry::Kind::Server, "x@y", ""}));

  struct Case {
    const char* entry;
    const char* reason;
  } bad[] = {
      {"plug", "expected plugin:<name>@<marketplace> or server:<name>"},
      {"Plugin:a@b", "expected plugin:<name>@<marketplace> or server:<name>"},
      {" server:a", "expected plugin:<name>@<marketplace> or server:<name>"},
      {"plugin:abc", "plugin entries must be plugin:<name>@<marketplace>"},
      {"plugin:@m", "plugin entries must include exactly one non-empty name and marketplace"},
      {"plugin:a@", "plugin entries must include exactly one non-empty name and marketplace"},
      {"plugin:a@b@c", "plugin entries must include exactly one non-empty name and marketplace"},
      {"server:", "server entries must be server:<name>"},
  };
  for (const auto& c : bad) {
    auto r = parse_channel_entries({"server:fine", c.entry, "also bad"});
    ASSERT_EQ(r.index(), 1u) << c.entry;
    const auto& e = std::get<1>(r);
    EXPECT_EQ(e.message(), std::string("invalid channel entry `") + c.entry + "`: " + c.reason);
  }
}

}  // namespace
}  // namespace tavik::cli
