/*
 * Pins down which route a submitted line takes: a built-in command with its own route, a command
 * handled as Local, or a plain prompt. classify_submission reads only the text and returns a
 * SubmitDecision of route and command name, so one table covers it. Many rows come in pairs that
 * differ by a blank, a colon or one more letter, because that is where the commands' rules part.
 * The last check covers the message for a command that can't be used yet.
 */
#include "tui/input/submit_route.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

TEST(SubmitRoute, CommandsPromptsAndWhatIsNotAvailableYet) {
  struct Case {
    // Kept with its blanks, since they can decide the route. "/provider " has nothing after the
    // blank and goes to Onboarding, while "/provider list" and even the bare colon of "/provider:"
    // go to Local.
    std::string text;
    SubmitRoute route;
    // The command word as typed, without slash or arguments. Aliases therefore stay
    // distinguishable: "/clear" and "/new" both give NewSession, but report "clear" and "new". For
    // a Prompt it is empty.
    std::string command;
  };
  // A name must end at the end of the text, a blank or, for some commands, a colon; "/reviewer" is
  // therefore a prompt and not a review. The colon is not general: "/tasks:b12" is a command,
  // "/fast:on" is not. Arguments can matter too, as "/config usage" is Local but "/config foo"
  // goes on as a prompt. Leading blanks are accepted for some commands, such as "/help" and
  // "/mcp", and turn others, such as "/stop" and "/resume", into prompts. A new command needs rows
  // for each of these choices.
  const std::vector<Case> cases = {
      {"/exit", SubmitRoute::Quit, "exit"},
      {"/quit   ", SubmitRoute::Quit, "quit"},
      {"  /exit", SubmitRoute::Prompt, ""},  // only trailing blanks are dropped for /exit
      {"  /help  ", SubmitRoute::Help, "help"},
      {"/help me", SubmitRoute::Prompt, ""},
      {"/model gpt-5", SubmitRoute::Model, "model"},
      {"/model:gpt-5", SubmitRoute::Model, "model"},
      {"/model", SubmitRoute::Model, "model"},
      {"/provider list", SubmitRoute::Local, "provider"},
      {"/provider ", SubmitRoute::Onboarding, "provider"},
      {" /provider", SubmitRoute::Prompt, ""},
      {"/provider:", SubmitRoute::Local, "provider"},
      {"/onboarding", SubmitRoute::Onboarding, "onboarding"},
      {" /login", SubmitRoute::Prompt, ""},  // a blank before an exact command sends it on
      {"/theme ", SubmitRoute::Onboarding, "theme"},
      {"/theme light", SubmitRoute::Prompt, ""},
      {"/loginx", SubmitRoute::Prompt, ""},
      {"/provider:add deepseek k", SubmitRoute::Local, "provider"},
      {"/review:--base main", SubmitRoute::Local, "review"},
      {"/reviewer", SubmitRoute::Prompt, ""},
      {"/fast ON", SubmitRoute::Local, "fast"},
      {"/fast:on", SubmitRoute::Prompt, ""},
      {"/effort med", SubmitRoute::Local, "effort"},
      {"/hooks PreToolUse", SubmitRoute::Local, "hooks"},
      {"/teams", SubmitRoute::Local, "teams"},
      {"/teams:alpha team", SubmitRoute::Local, "teams"},
      {"/teamsx", SubmitRoute::Prompt, ""},
      {"/rename my session", SubmitRoute::Local, "rename"},
      {"/rename", SubmitRoute::Local, "rename"},  // answered with how to use it
      {"/renamed it", SubmitRoute::Prompt, ""},
      {" /rename x", SubmitRoute::Prompt, ""},
      {"/models", SubmitRoute::Prompt, ""},
      {" /skills ", SubmitRoute::Skills, "skills"},
      {"/skills all", SubmitRoute::Prompt, ""},
      {"/logout", SubmitRoute::Logout, "logout"},
      {"/memory", SubmitRoute::Memory, "memory"},
      {" /mcp ", SubmitRoute::Mcp, "mcp"},
      {"/mcp list", SubmitRoute::Prompt, ""},
      {"/config usage", SubmitRoute::Local, "config"},
      {"/settings:Status", SubmitRoute::Local, "settings"},
      {"/config :: usage", SubmitRoute::Local, "config"},
      {"/config:", SubmitRoute::Local, "config"},
      {" /status ", SubmitRoute::Local, "status"},
      {"/status now", SubmitRoute::Prompt, ""},
      {"/vim", SubmitRoute::Local, "vim"},
      {"/config foo", SubmitRoute::Prompt, ""},
      {"/agents", SubmitRoute::Agents, "agents"},
      {"/agents reviewer", SubmitRoute::Agents, "agents"},
      {"/agents:reviewer", SubmitRoute::Agents, "agents"},
      {"/agentsx", SubmitRoute::Prompt, ""},
      {"/agent do x", SubmitRoute::Local, "agent"},
      {"/bg", SubmitRoute::Background, "bg"},
      {"/background", SubmitRoute::Background, "background"},
      {"/bgx", SubmitRoute::Prompt, ""},
      {"/agent:x", SubmitRoute::Prompt, ""},
      {"/run", SubmitRoute::Local, "run"},
      {"/run  ls -la", SubmitRoute::Local, "run"},
      {"/runner", SubmitRoute::Prompt, ""},
      {"/ulw build it", SubmitRoute::Ultrawork, "ulw"},
      {"/ultrawork", SubmitRoute::Ultrawork, "ultrawork"},
      {"/ultrawork:x", SubmitRoute::Prompt, ""},
      {"/ulwx", SubmitRoute::Prompt, ""},
      {"/tasks", SubmitRoute::Tasks, "tasks"},
      {"/tasks b12", SubmitRoute::Tasks, "tasks"},
      {"/tasks:b12", SubmitRoute::Tasks, "tasks"},
      {"/tasksx", SubmitRoute::Prompt, ""},
      {"/stop ", SubmitRoute::Stop, "stop"},
      {"/stop now", SubmitRoute::Prompt, ""},
      {" /stop", SubmitRoute::Prompt, ""},
      {"/ceo", SubmitRoute::Local, "ceo"},
      {"/ceo Refactor the parser", SubmitRoute::Local, "ceo"},
      {"/ceox", SubmitRoute::Prompt, ""},
      {"/ultraplan --file m.md tidy", SubmitRoute::Ultraplan, "ultraplan"},
      {"/ultraplan:tidy", SubmitRoute::Ultraplan, "ultraplan"},
      {"/ultraplanx", SubmitRoute::Prompt, ""},
      {"/xyz hello", SubmitRoute::Prompt, ""},
      {"/compact keep the API notes", SubmitRoute::Local, "compact"},
      {"/compact", SubmitRoute::Local, "compact"},
      {"/compaction", SubmitRoute::Prompt, ""},
      {"/prune sweep 3", SubmitRoute::Local, "prune"},
      {"/resume ", SubmitRoute::Resume, "resume"},
      {" /resume", SubmitRoute::Prompt, ""},
      {" /new", SubmitRoute::Prompt, ""},
      {" /context", SubmitRoute::Prompt, ""},
      {"/clear ", SubmitRoute::NewSession, "clear"},
      {"/new", SubmitRoute::NewSession, "new"},
      {"/update check", SubmitRoute::Update, "update"},
      {"/update", SubmitRoute::Update, "update"},
      {"/updates", SubmitRoute::Prompt, ""},
      {"/remote-control ", SubmitRoute::RemoteControl, "remote-control"},
      {"/bridge", SubmitRoute::RemoteControl, "bridge"},
      {"/bridge now", SubmitRoute::Prompt, ""},
      {"/resume abc", SubmitRoute::Prompt, ""},
      {"hello /model", SubmitRoute::Prompt, ""},
      {"", SubmitRoute::Prompt, ""},
  };
  for (const auto& c : cases) {
    // Route and command are compared together, so a right route with the wrong alias still fails.
    // The text itself names the failing row.
    EXPECT_EQ(classify_submission(c.text), (SubmitDecision{c.route, c.command})) << c.text;
  }
  // The name is passed without its slash, the same form a decision's command has; the message adds
  // the slash.
  EXPECT_EQ(not_available_text("teams"), "/teams is not available yet.");
}

}  // namespace
}  // namespace tavik::tui::input
