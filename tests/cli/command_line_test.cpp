#include <gtest/gtest.h>

#include "cli/command_line.hpp"
#include "cli/help.hpp"

namespace tavik::cli {
namespace {

Cli parse_ok(std::vector<std::string> args) {
  ParseOutcome r = parse_command_line(args);
  if (auto* e = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "parse failed: " << e->err << e->out;
    return {};
  }
  return std::get<Cli>(r);
}

ParseExit parse_exit(std::vector<std::string> args) {
  ParseOutcome r = parse_command_line(args);
  if (auto* e = std::get_if<ParseExit>(&r)) return *e;
  ADD_FAILURE() << "expected the parser to stop";
  return {};
}

TEST(CommandLine, NoArgumentsGivesEmptyRecord) {
  Cli c = parse_ok({});
  EXPECT_FALSE(c.acp);
  EXPECT_FALSE(c.continue_session);
  EXPECT_FALSE(c.strict_mcp_config);
  EXPECT_FALSE(c.model || c.provider || c.resume || c.bg || c.cwd || c.acp_port || c.effort);
  EXPECT_TRUE(c.settings.empty() && c.add_dirs.empty() && c.channels.empty());
  EXPECT_FALSE(c.subcommand);
}

TEST(CommandLine, TypedAndRepeatedOptions) {
  Cli c = parse_ok({"--acp",
                    "--acp-port",
                    "0",
                    "--acp-host=::1",
                    "--effort",
                    " X-High ",
                    "--permission-mode",
                    "plan-mode",
                    "--ui-mode",
                    "inline",
                    "--add-dir",
                    "A",
                    "--add-dir",
                    "B",
                    "--channels",
                    "server:a",
                    "plugin:b@m",
                    "--channels",
                    "server:c",
                    "--settings",
                    "{}",
                    "--strict-mcp-config",
                    "-c",
                    "--model=-x"});
  EXPECT_TRUE(c.acp);
  EXPECT_EQ(c.acp_port, 0);
  EXPECT_EQ(c.acp_host, "::1");
  EXPECT_EQ(c.effort, EffortLevel::XHigh);
  EXPECT_EQ(c.permission_mode, PermissionMode::Plan);
  EXPECT_EQ(c.ui_mode, UiMode::Inline);
  EXPECT_EQ(c.add_dirs, (std::vector<std::filesystem::path>{"A", "B"}));
  EXPECT_EQ(c.channels, (std::vector<std::string>{"server:a", "plugin:b@m", "server:c"}));
  EXPECT_EQ(c.settings, std::vector<std::string>{"{}"});
  EXPECT_TRUE(c.strict_mcp_config);
  EXPECT_TRUE(c.continue_session);
  EXPECT_EQ(c.model, "-x");
}

TEST(CommandLine, GlobalOptionsBeforeOrAfterSubcommand) {
  Cli before = parse_ok({"--model", "M", "attach", "J"});
  Cli after = parse_ok({"attach", "J", "--model", "M", "--add-dir", "X"});
  EXPECT_EQ(before.model, "M");
  EXPECT_EQ(after.model, "M");
  EXPECT_EQ(after.add_dirs.size(), 1u);
  EXPECT_EQ(std::get<command::Attach>(*after.subcommand).job_id, "J");
  Cli nested = parse_ok({"--add-dir", "A", "agents", "service", "status", "--add-dir", "B"});
  EXPECT_EQ(nested.add_dirs, (std::vector<std::filesystem::path>{"A", "B"}));
  EXPECT_EQ(parse_exit({"--model", "a", "attach", "J", "--model", "b"}).status, 2);
  EXPECT_EQ(parse_exit({"attach", "J", "--bg", "x"}).status, 2);  // --bg is not global
}

// A relative plugin directory is the one below where the command was typed, fixed before --cwd
// moves the process or a job stores it; a blank one is kept for the loader to warn about.
TEST(CommandLine, PluginDirectoriesAreMadeAbsoluteWhereTheCommandWasTyped) {
  const std::filesystem::path here = std::filesystem::current_path();
  Cli c = parse_ok({"--plugin-dir", "kit/", "--cwd", "/tmp", "--plugin-dir", "/abs/other", "--plugin-dir", " "});
  EXPECT_EQ(c.plugin_dirs, (std::vector<std::filesystem::path>{here / "kit", "/abs/other", " "}));
}

TEST(CommandLine, SubcommandRecords) {
  struct Case {
    std::vector<std::string> args;
    CliCommand want;
  } cases[] = {
      {{"agents"}, command::Agents{}},
      {{"agents", "service", "status"}, command::Agents{AgentsCommand{SupervisorServiceCommand::Status}}},
      {{"bg", "install"}, command::Bg{SupervisorServiceCommand::Install}},
      {{"logs", "J"}, command::Logs{"J", 80}},
      {{"logs", "J", "--lines", "5"}, command::Logs{"J", 5}},
      {{"logs", "J", "--lines=5"}, command::Logs{"J", 5}},
      {{"logs", "J", "--lines", "+5"}, command::Logs{"J", 5}},
      {{"respawn", "--all"}, command::Respawn{std::nullopt, true}},
      {{"respawn", "J"}, command::Respawn{"J", false}},
      {{"reply", "J", "please", "continue"}, command::Reply{"J", {"please", "continue"}}},
      {{"reply", "J"}, command::Reply{"J", {}}},
      {{"reply", "J", "yes", "--all"}, command::Reply{"J", {"yes", "--all"}}},
      {{"reply", "J", "hello", "--model", "M"}, command::Reply{"J", {"hello", "--model", "M"}}},
      {{"reply", "J", "--", "-x", "y"}, command::Reply{"J", {"-x", "y"}}},
      {{"permit", "J", "2"}, command::Permit{"J", 2}},
      {{"permit", "J", "0"}, command::Permit{"J", 0}},
      {{"stop", "J"}, command::Stop{"J"}},
      {{"attach", "--", "J"}, command::Attach{"J"}},
      {{"kill", "J"}, command::Kill{"J"}},
      {{"rm", "J"}, command::Rm{"J"}},
      {{"__background-supervisor"}, command::BackgroundSupervisor{}},
      {{"__background-worker", "--job-id", "J"}, command::BackgroundWorker{"J"}},
      {{"update", "status"}, command::Update{UpdateStatus{}}},
      {{"update", "service", "run-once"}, command::Update{UpdateService{UpdateServiceCommand::RunOnce}}},
  };
  for (const auto& c : cases) {
    Cli cli = parse_ok(c.args);
    ASSERT_TRUE(cli.subcommand.has_value()) << c.args.front();
    EXPECT_TRUE(*cli.subcommand == c.want) << c.args.front() << " " << c.args.size();
  }
  // Options before the first message word belong to the program.
  Cli r = parse_ok({"reply", "J", "--model", "M", "hello"});
  EXPECT_EQ(r.model, "M");
  EXPECT_TRUE(*r.subcommand == CliCommand(command::Reply{"J", {"hello"}}));
}

TEST(CommandLine, ParserErrorsExitTwoWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      // A lone word that names no subcommand is a prompt; a near miss with its job id is refused.
      {{"Logs", "J"}, "unexpected argument 'J' found; a prompt of several words is one argument: tavik \"Logs J\""},
      {{"log", "J"}, "unexpected argument 'J' found"},
      {{"attach", "J", "K"}, "unexpected argument 'K' found"},
      {{"--model", "a", "--model", "b"}, "the argument '--model <MODEL>' cannot be used multiple times"},
      {{"--acp", "--acp"}, "the argument '--acp' cannot be used multiple times"},
      {{"--acp-port", "1"}, "the following required arguments were not provided:\n  --acp"},
      {{"--acp-host", "h"}, "the following required arguments were not provided:\n  --acp"},
      {{"--name", "n"}, "the following required arguments were not provided:\n  --bg <PROMPT>"},
      {{"--agent", "a"}, "the following required arguments were not provided:\n  --bg <PROMPT>"},
      {{"--resume", "x", "--continue"}, "the argument '--resume <RESUME>' cannot be used with '--continue'"},
      {{"--acp", "--acp-port", "65536"}, "invalid value '65536' for '--acp-port <PORT>'"},
      {{"--acp", "--acp-port", "-1"}, "a value is required for '--acp-port <PORT>' but none was supplied"},
      {{"--ui-mode", "Inline"}, "[possible values: screen, inline]"},
      {{"--effort", "extrahigh"}, "invalid effort level `extrahigh`"},
      {{"--permission-mode", "dontAsk"}, "invalid permission mode `dontask`"},
      {{"--model"}, "a value is required for '--model <MODEL>' but none was supplied"},
      {{"--model", "--acp"}, "a value is required for '--model <MODEL>'"},
      {{"logs", "J", "--lines", "-1"}, "a value is required for '--lines <LINES>'"},
      {{"logs", "J", "--lines", "5x"}, "invalid digit found in string"},
      {{"logs", "J", "--lines="}, "cannot parse integer from empty string"},
      {{"respawn", "J", "--all"}, "cannot be used with '--all'"},
      {{"respawn"}, "the following required arguments were not provided:\n  <ID>"},
      {{"permit", "J"}, "the following required arguments were not provided:\n  <OPTION>"},
      {{"__background-worker"}, "--job-id <JOB_ID>"},
      {{"reply", "J", "--all"}, "unexpected argument '--all' found"},
      {{"bg", "--model", "m"}, "'tavik bg' requires a subcommand but one was not provided"},
  };
  for (const auto& c : cases) {
    ParseExit e = parse_exit(c.args);
    EXPECT_EQ(e.status, 2) << c.args.front();
    EXPECT_TRUE(e.out.empty());
    EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    EXPECT_EQ(e.err.rfind("error: ", 0), 0u) << e.err;
    EXPECT_NE(e.err.find("\nUsage: tavik"), std::string::npos) << e.err;
  }
}

// The interactive interface's first prompt: one top-level word that names no subcommand, or the
// word after "--", wherever the options sit.
TEST(CommandLine, PromptIsOneTopLevelWordAndASubcommandNameStaysTheSubcommand) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> prompt;
    bool subcommand = false;
  } cases[] = {
      {"a plain word", {"hello"}, "hello"},
      {"a quoted sentence", {"fix the tests"}, "fix the tests"},
      {"options before", {"--model", "M", "-c", "more"}, "more"},
      {"options after", {"more", "--model", "M", "--resume", "sess-1"}, "more"},
      {"a subcommand's name stays the subcommand", {"logs", "J"}, std::nullopt, true},
      {"a subcommand's name after --", {"--", "logs"}, "logs"},
      {"help after --", {"--", "help"}, "help"},
      {"a leading hyphen after --", {"--", "-x"}, "-x"},
      {"after the values of --channels", {"--channels", "server:a", "server:b", "--", "hi"}, "hi"},
      {"-- alone", {"--"}, std::nullopt},
      {"an empty word", {""}, ""},
      {"a prompt before a subcommand (start-up refuses it)", {"hello", "attach", "J"}, "hello", true},
  };
  for (const auto& c : cases) {
    Cli cli = parse_ok(c.args);
    EXPECT_EQ(cli.prompt, c.prompt) << c.name;
    EXPECT_EQ(cli.subcommand.has_value(), c.subcommand) << c.name;
  }
  Cli options = parse_ok({"--model", "M", "-c", "more"});
  EXPECT_EQ(options.model, "M");
  EXPECT_TRUE(options.continue_session);
  Cli channels = parse_ok({"--channels", "server:a", "server:b", "--", "hi"});
  EXPECT_EQ(channels.channels, (std::vector<std::string>{"server:a", "server:b"}));
  EXPECT_EQ(std::get<command::Logs>(*parse_ok({"logs", "J"}).subcommand).job_id, "J");
}

TEST(CommandLine, PromptWordsThatDoNotFitAreRefusedWithTheQuotedForm) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"unquoted words",
       {"fix", "the", "tests"},
       "unexpected argument 'the' found; a prompt of several words is one argument: tavik \"fix the tests\""},
      {"two words after --", {"--", "a", "b"}, "a prompt of several words is one argument: tavik \"a b\""},
      {"a word on each side of --", {"a", "--", "b"}, "a prompt of several words is one argument: tavik \"a b\""},
      {"an unknown option after the prompt", {"hello", "--bogus"}, "unexpected argument '--bogus' found"},
      {"invalid UTF-8", {"a\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {"invalid UTF-8 after --", {"--", "a\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {"a word after a subcommand's arguments", {"attach", "J", "hello"}, "unexpected argument 'hello' found"},
  };
  for (const auto& c : cases) {
    ParseExit e = parse_exit(c.args);
    EXPECT_EQ(e.status, 2) << c.name;
    EXPECT_NE(e.err.find(c.message), std::string::npos) << c.name << "\n" << e.err;
  }
  ParseExit help = parse_exit({"-h"});
  EXPECT_NE(help.out.find("Usage: tavik [OPTIONS] [PROMPT] [COMMAND]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\nArguments:\n  [PROMPT]  Prompt to send first"), std::string::npos) << help.out;
}

TEST(CommandLine, InvalidUtf8TextIsRefusedButPathsAreKept) {
  EXPECT_EQ(parse_exit({"--model", "a\xff"}).status, 2);
  Cli c = parse_ok({"--cwd", "dir\xff", "--add-dir", "\xfe"});
  EXPECT_EQ(c.cwd->native(), "dir\xff");
}

TEST(CommandLine, BareRequiredLevelsPrintTheirHelpToStandardError) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"agents", "service"}, {"bg"}, {"update"}, {"update", "service"}}) {
    ParseExit e = parse_exit(args);
    EXPECT_EQ(e.status, 2);
    EXPECT_TRUE(e.out.empty());
    EXPECT_NE(e.err.find("Usage: tavik " + args.front()), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("Commands:"), std::string::npos);
  }
}

TEST(CommandLine, HelpAndVersion) {
  ParseExit s = parse_exit({"-h"});
  ParseExit l = parse_exit({"--help"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(l.status, 0);
  EXPECT_TRUE(s.err.empty());
  // Short help: one line per option; long help: the long paragraphs.
  EXPECT_NE(s.out.find("Run as an ACP (Agent Client Protocol) server on stdio\n"), std::string::npos);
  EXPECT_EQ(s.out.find("Binds to real stdin/stdout"), std::string::npos);
  EXPECT_NE(l.out.find("Binds to real stdin/stdout"), std::string::npos);
  EXPECT_NE(l.out.find("Example: `tavik --resume sess-0-1712937600000`"), std::string::npos);
  EXPECT_EQ(s.out.rfind("`tavik` binary \u2014 ACP entrypoint and future subcommands.\n", 0), 0u);
  // Hidden entries are parsed but never listed.
  EXPECT_EQ(l.out.find("__background"), std::string::npos);
  EXPECT_NE(l.out.find("  update "), std::string::npos);
  EXPECT_EQ(parse_exit({"--version"}).out, version_text_line());
  EXPECT_EQ(parse_exit({"-V"}).out, version_text_line());
  // Subcommand help and the help subcommand.
  ParseExit sub = parse_exit({"logs", "--help"});
  EXPECT_NE(sub.out.find("Usage: tavik logs [OPTIONS] <ID>"), std::string::npos) << sub.out;
  EXPECT_NE(sub.out.find("--lines <LINES>"), std::string::npos);
  ParseExit via_help = parse_exit({"help", "agents", "service"});
  EXPECT_EQ(via_help.status, 0);
  EXPECT_NE(via_help.out.find("Manage the per-user background supervisor service"), std::string::npos);
  EXPECT_NE(via_help.out.find("Remove the per-user background supervisor scheduler registration"), std::string::npos);
  EXPECT_EQ(parse_exit({"help", "nope"}).status, 2);
  EXPECT_EQ(parse_exit({"help", "help"}).out, l.out);
  EXPECT_EQ(parse_exit({"agents", "help", "service"}).out, via_help.out);
  // Every option appears in the help in table order.
  size_t last = 0;
  for (const char* opt : {"--acp ",
                          "--acp-port",
                          "--acp-host",
                          "--provider",
                          "--model",
                          "--resume",
                          "-c, --continue",
                          "--bg",
                          "--name",
                          "--agent",
                          "--cwd",
                          "--ui-mode",
                          "--effort",
                          "--permission-mode",
                          "--settings",
                          "--add-dir",
                          "--plugin-dir",
                          "--mcp-config",
                          "--strict-mcp-config",
                          "--channels",
                          "--dangerously-load-development-channels"}) {
    size_t at = s.out.find(opt, last);
    ASSERT_NE(at, std::string::npos) << opt;
    last = at;
  }
}

// A lone version or help word is answered before the parser is built; after another option the
// same word goes through the parser. Both roads must print the same text with the same status.
TEST(CommandLine, ALoneVersionOrHelpWordGetsTheParsersAnswer) {
  struct Case {
    const char* name;
    std::string word;
  };
  const Case cases[] = {
      {"long version", "--version"}, {"short version", "-V"}, {"long help", "--help"},
      {"short help", "-h"},          {"help command", "help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseExit alone = parse_exit({c.word});
    ParseExit parsed = parse_exit({"--acp", c.word});
    EXPECT_EQ(alone.status, 0);
    EXPECT_FALSE(alone.out.empty());
    EXPECT_EQ(alone.status, parsed.status);
    EXPECT_EQ(alone.out, parsed.out);
    EXPECT_EQ(alone.err, parsed.err);
  }
}

}  // namespace
}  // namespace tavik::cli
