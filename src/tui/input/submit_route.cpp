#include "tui/input/submit_route.hpp"

#include <array>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::input {

namespace {

enum class Form : std::uint8_t {
  Exact,       // the text, trimmed at its end, is the command: a blank before it makes it a prompt
  Trimmed,     // the text, trimmed at both ends, is the command
  Arg,         // the command, then nothing or a blank and an argument
  ArgOrColon,  // the command, then nothing, a blank or ":" and an argument
  ConfigTab,   // like ArgOrColon, but only with no argument or a known tab name
};

struct Command {
  std::string_view name;
  Form form;
  SubmitRoute route = SubmitRoute::NotAvailable;
};

// The interface's command table, in the order the commands are tried.
constexpr std::array<Command, 49> kCommands = {{
    {"stop", Form::Exact, SubmitRoute::Stop},
    {"help", Form::Trimmed, SubmitRoute::Help},
    {"new", Form::Exact, SubmitRoute::NewSession},
    {"clear", Form::Exact, SubmitRoute::NewSession},
    {"vim", Form::Trimmed, SubmitRoute::Local},
    {"skills", Form::Trimmed, SubmitRoute::Skills},
    {"memory", Form::Trimmed, SubmitRoute::Memory},
    {"goal", Form::ArgOrColon, SubmitRoute::Local},
    {"mcp", Form::Trimmed, SubmitRoute::Mcp},
    {"hooks", Form::Arg, SubmitRoute::Local},
    {"status", Form::Trimmed, SubmitRoute::Local},
    {"cost", Form::Trimmed, SubmitRoute::Local},
    {"doctor", Form::Trimmed, SubmitRoute::Local},
    {"review", Form::ArgOrColon, SubmitRoute::Local},
    {"background", Form::ArgOrColon, SubmitRoute::Background},
    {"bg", Form::ArgOrColon, SubmitRoute::Background},
    {"agent-view", Form::ArgOrColon, SubmitRoute::AgentView},
    {"background-agents", Form::ArgOrColon, SubmitRoute::AgentView},
    {"tasks", Form::ArgOrColon, SubmitRoute::Tasks},
    {"teams", Form::ArgOrColon, SubmitRoute::Local},
    {"agents", Form::ArgOrColon, SubmitRoute::Agents},
    {"config", Form::ConfigTab, SubmitRoute::Local},
    {"settings", Form::ConfigTab, SubmitRoute::Local},
    {"bridge", Form::Exact, SubmitRoute::RemoteControl},
    {"remote-control", Form::Exact, SubmitRoute::RemoteControl},
    {"onboarding", Form::Exact, SubmitRoute::Onboarding},
    {"login", Form::Exact, SubmitRoute::Onboarding},
    {"theme", Form::Exact, SubmitRoute::Onboarding},
    {"logout", Form::Exact, SubmitRoute::Logout},
    {"resume", Form::Exact, SubmitRoute::Resume},
    {"rename", Form::Arg, SubmitRoute::Local},
    {"rewind", Form::Exact, SubmitRoute::Local},
    {"checkpoint", Form::Exact, SubmitRoute::Local},
    {"run", Form::Arg, SubmitRoute::Local},
    {"agent", Form::Arg, SubmitRoute::Local},
    {"context", Form::Exact, SubmitRoute::Local},
    {"permissions", Form::Arg, SubmitRoute::Local},
    {"prune", Form::Arg, SubmitRoute::Local},
    {"compact", Form::ArgOrColon, SubmitRoute::Local},
    {"effort", Form::Arg, SubmitRoute::Local},
    {"fast", Form::Arg, SubmitRoute::Local},
    {"update", Form::Arg, SubmitRoute::Update},
    {"ultraplan", Form::ArgOrColon, SubmitRoute::Ultraplan},
    {"ultrawork", Form::Arg, SubmitRoute::Ultrawork},
    {"ulw", Form::Arg, SubmitRoute::Ultrawork},
    {"ceo", Form::Arg, SubmitRoute::Local},
    // Alone it opens the provider manager; with words it is the typed command.
    {"provider", Form::Exact, SubmitRoute::Onboarding},
    {"provider", Form::ArgOrColon, SubmitRoute::Local},
    {"model", Form::ArgOrColon, SubmitRoute::Model},
}};

bool known_tab(std::string_view arg) {
  const std::string tab = text::to_lower(text::trim(arg));
  return tab == "status" || tab == "config" || tab == "settings" || tab == "usage";
}

// Whether `t` (trimmed at its end) is `/name` in the given form.
bool matches(std::string_view t, const Command& c) {
  if (!t.starts_with('/') || t.substr(1, c.name.size()) != c.name) return false;
  const std::string_view rest = t.substr(1 + c.name.size());
  if (rest.empty()) return true;
  switch (c.form) {
    case Form::Exact:
    case Form::Trimmed:
      return false;
    case Form::Arg:
      return rest.front() == ' ';
    case Form::ArgOrColon:
      return rest.front() == ' ' || rest.front() == ':';
    case Form::ConfigTab: {
      // Every blank and colon after the word goes before the tab's name.
      const std::size_t name = rest.find_first_not_of(" :");
      return (rest.front() == ' ' || rest.front() == ':') &&
             (name == std::string_view::npos || known_tab(rest.substr(name)));
    }
  }
  return false;
}

}  // namespace

SubmitDecision classify_submission(std::string_view text) {
  const std::string_view t = text::trim_end(text);
  const std::string_view b = text::trim(text);
  if (t == "/exit" || t == "/quit") return {SubmitRoute::Quit, std::string(t.substr(1))};
  for (const Command& c : kCommands) {
    // A few commands without arguments are recognised with blanks around them too.
    const std::string_view subject = c.form == Form::Trimmed ? b : t;
    if (matches(subject, c)) return {c.route, std::string(c.name)};
  }
  return {SubmitRoute::Prompt, {}};
}

std::string not_available_text(std::string_view command) {
  return "/" + std::string(command) + " is not available yet.";
}

}  // namespace tavik::tui::input
