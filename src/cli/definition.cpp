/*
 * Builds, once per process, the tree of commands and arguments that the command-line parser reads
 * for its options, checks and error texts. Small helpers fill plain records, build_root()
 * assembles them bottom-up, and root_command() hands out the one shared, constant tree. Arguments
 * refer to each other by id, and the parser fetches values by the same ids and by subcommand
 * names, so these strings must agree with the ones in command_line.cpp. A mismatch there is not
 * caught when compiling.
 */
#include "cli/definition.hpp"

namespace tavik::cli {
namespace {

// The caller adds arguments, nested commands and flags to the returned value before pushing it
// into its parent, because push_back stores a copy and later changes would not reach the tree.
CommandDef cmd(std::string_view name, std::string_view about) {
  CommandDef c;
  c.name = name;
  c.about = about;
  return c;
}

ArgDef flag_arg(std::string_view id, std::string_view long_name, std::string_view help, bool global = false) {
  ArgDef a;
  a.id = id;
  a.long_name = long_name;
  a.kind = ArgKind::Flag;
  a.help = help;
  a.global = global;
  return a;
}

// `kind` decides how often the option may appear and how many words it takes. Single is refused
// when given twice, Repeated adds one value per occurrence, and RepeatedMulti takes several words
// after one occurrence.
ArgDef option(std::string_view id, std::string_view long_name, std::string_view value_name, ArgKind kind,
              std::string_view help, bool global = false) {
  ArgDef a;
  a.id = id;
  a.long_name = long_name;
  a.value_name = value_name;
  a.kind = kind;
  a.help = help;
  a.global = global;
  return a;
}

// No long name is set. The parser registers a positional with CLI11 under its bare id, without
// hyphens, and CLI11 fills positionals in the order they were added, so the push order in `args`
// is the order on the command line.
ArgDef positional(std::string_view id, std::string_view value_name, bool required, ArgKind kind = ArgKind::Positional) {
  ArgDef a;
  a.id = id;
  a.value_name = value_name;
  a.kind = kind;
  a.required = required;
  return a;
}

// The three commands every supervisor-service level carries.
void supervisor_service_command_help(CommandDef& level) {
  // service_command() turns these names into enum values and treats one it does not know as
  // Status. A command added here without a case there would run as a status request.
  level.subcommands.push_back(cmd("status", "Print local supervisor service registration state"));
  level.subcommands.push_back(cmd("install", "Register a per-user scheduler for the background supervisor"));
  level.subcommands.push_back(cmd("uninstall", "Remove the per-user background supervisor scheduler registration"));
}

std::vector<ArgDef> top_level_options() {
  std::vector<ArgDef> o;
  // `a` is reused for the entries below. Each call to flag_arg() or option() replaces the whole
  // record, so a long_help or requires_id from the previous entry does not carry over, and extra
  // fields must be set between that call and the push_back.
  ArgDef a = flag_arg("acp", "acp", "Run as an ACP (Agent Client Protocol) server on stdio");
  a.long_help = {"Run as an ACP (Agent Client Protocol) server on stdio.",
                 "Binds to real stdin/stdout, spawns an engine with every registered builtin tool, and "
                 "drives the JSON-RPC dispatch loop until the client disconnects. `session/prompt` calls "
                 "drive the full agentic loop (tool use + permission reverse-RPC + transcript persistence)."};
  o.push_back(a);

  a = option("acp_port", "acp-port", "PORT", ArgKind::Single, "Listen for ACP on a raw TCP port instead of stdio");
  a.long_help = {"Listen for ACP on a raw TCP port instead of stdio.",
                 "Requires `--acp`. Passing `0` lets the OS allocate an available port; the "
                 "actual bound address is reported on stderr so stdout remains reserved for ACP "
                 "framing."};
  // The id must belong to an argument of the same level, since the check dereferences its
  // definition when it reports it as missing. `--acp-port 0` without `--acp` is refused before the
  // port is parsed.
  a.requires_id = "acp";
  o.push_back(a);

  a = option("acp_host", "acp-host", "HOST", ArgKind::Single, "Host/interface for `--acp-port` raw TCP ACP listening");
  a.long_help = {"Host/interface for `--acp-port` raw TCP ACP listening.",
                 "Requires `--acp`; defaults to 127.0.0.1 when omitted."};
  a.requires_id = "acp";
  o.push_back(a);

  // Occurrences of a global option are added up over all matched levels, so a Single one written
  // once before a subcommand and once after it counts as two and is refused.
  a = option("provider", "provider", "PROVIDER", ArgKind::Single,
             "Override the active custom provider from tavik config", true);
  a.long_help = {"Override the active custom provider from tavik config.",
                 "When set, tavik looks up this name in `~/.tavik/config.json::customProviders[]` "
                 "instead of using the stored `activeCustomProvider`. Lets you test a specific "
                 "provider without running `tavik` to flip the active one on disk.",
                 "Example: `tavik --provider openrouter`"};
  o.push_back(a);

  a = option("model", "model", "MODEL", ArgKind::Single, "Override the default model for the resolved provider", true);
  a.long_help = {"Override the default model for the resolved provider.",
                 "When set, tavik passes this string to the engine as the default model instead "
                 "of the provider's `model` field. Useful for sanity-checking the API surface "
                 "against a specific model without touching the config file.",
                 "Example: `tavik --model gpt-5.5`"};
  o.push_back(a);

  a = option("resume", "resume", "RESUME", ArgKind::Single, "Resume a previous session by its session id");
  a.long_help = {"Resume a previous session by its session id.",
                 "When set, tavik loads the on-disk transcript for the given session id and "
                 "replays it into the TUI so you can continue where you left off. The session id "
                 "is printed on exit.",
                 "Example: `tavik --resume sess-0-1712937600000`"};
  // Declaring the conflict on one side is enough: the check visits every argument given, finds
  // `--resume`, and then looks for `--continue`, whichever was written first.
  a.conflicts_id = "continue_session";
  o.push_back(a);

  a = flag_arg("continue_session", "continue", "Continue the most recent stopped session in the current working directory");
  a.short_name = 'c';
  o.push_back(a);

  // This option starts a job from its value, while the `bg` subcommand further down manages the
  // service. They share a name but are looked up separately, one as a long option and one as a
  // plain word.
  o.push_back(
      option("bg", "bg", "PROMPT", ArgKind::Single, "Start a prompt in a persistent background worker and exit"));
  a = option("name", "name", "NAME", ArgKind::Single, "Display name for a background job started with `--bg`");
  a.requires_id = "bg";
  o.push_back(a);
  a = option("agent", "agent", "AGENT", ArgKind::Single, "Run a background prompt as the named custom/built-in agent");
  a.requires_id = "bg";
  o.push_back(a);
  // The UTF-8 check exempts the ids `cwd`, `add_dirs` and `plugin_dirs`, because paths may hold
  // other bytes. Renaming one of them would make its values subject to that check.
  o.push_back(option("cwd", "cwd", "DIR", ArgKind::Single,
                     "Working directory for the interactive session or `--bg` job", true));

  a = option("ui_mode", "ui-mode", "UI_MODE", ArgKind::Single, "Select the interactive UI surface", true);
  a.long_help = {"Select the interactive UI surface.",
                 "`screen` keeps the existing full-screen alternate-screen TUI. `inline` uses "
                 "shell scrollback with a bounded live viewport."};
  // parse_ui_mode_arg() does the actual parsing, so this list has to be kept in step with it. A
  // non-empty list also puts the reason for a refused value on its own bracketed line instead of
  // after a colon.
  a.possible_values = {"screen", "inline"};
  o.push_back(a);

  o.push_back(option("effort", "effort", "LEVEL", ArgKind::Single,
                     "Startup effort/thinking level for this session or background job", true));
  o.push_back(option("permission_mode", "permission-mode", "MODE", ArgKind::Single,
                     "Startup permission mode for this session or background job", true));
  o.push_back(option("settings", "settings", "FILE_OR_JSON", ArgKind::Repeated,
                     "Load settings override JSON or a settings file for this session", true));
  o.push_back(option("add_dirs", "add-dir", "DIR", ArgKind::Repeated,
                     "Grant file access to an additional directory for this session", true));
  o.push_back(option("plugin_dirs", "plugin-dir", "DIR", ArgKind::Repeated,
                     "Load a local plugin directory for this session", true));
  o.push_back(option("mcp_configs", "mcp-config", "FILE_OR_JSON", ArgKind::Repeated,
                     "Load MCP servers from a config file or JSON string", true));
  o.push_back(flag_arg("strict_mcp_config", "strict-mcp-config", "Use only MCP servers supplied by --mcp-config", true));

  // The values run on until the next option, a subcommand name or `help`. In `--channels server:a
  // server:b logs 7` two channels are taken and `logs` is the command, but a plain prompt word in
  // its place would be taken as a third channel unless `--` precedes it.
  a = option("channels", "channels", "CHANNEL", ArgKind::RepeatedMulti,
             "Enable approved MCP channel servers for this interactive session");
  a.long_help = {"Enable approved MCP channel servers for this interactive session.",
                 "Accepted values are `plugin:<name>@<marketplace>` and `server:<name>`. Entries "
                 "still pass the runtime channel gate; this flag is only the per-session opt-in."};
  o.push_back(a);

  a = option("development_channels", "dangerously-load-development-channels", "CHANNEL", ArgKind::RepeatedMulti,
             "Load development MCP channels after an interactive warning");
  a.long_help = {"Load development MCP channels after an interactive warning.",
                 "Uses the same entry syntax as `--channels`, but accepted entries are marked "
                 "`dev: true` individually after the TUI warning dialog."};
  o.push_back(a);
  return o;
}

CommandDef with_job_id(std::string_view name, std::string_view about) {
  CommandDef c = cmd(name, about);
  // fill_subcommand() reads the job from the id `job_id` for every command built here. As the
  // first positional it takes the first plain word after the command name.
  c.args.push_back(positional("job_id", "ID", true));
  return c;
}

// Each top-level name needs its branch in fill_subcommand(). A name without one still parses, but
// leaves the record's subcommand unset and raises no error.
CommandDef build_root() {
  CommandDef root = cmd(kProgramName, kAbout);
  root.args = top_level_options();
  // A word that names a subcommand is that subcommand; such a word reaches the interface as a
  // prompt only after `--`.
  ArgDef prompt = positional("prompt", "PROMPT", false);
  prompt.help = "Prompt to send first in the interactive session (after `--` when it names a command)";
  // Optional, so that the program can start without a prompt. The parser fetches `prompt` from the
  // root level with at(), which throws if no such argument is defined.
  root.args.push_back(prompt);

  CommandDef agents = cmd("agents", "Open the Agent View for background jobs and in-process agents");
  CommandDef agents_service = cmd("service", "Manage the per-user background supervisor service");
  agents_service.subcommand_required = true;
  supervisor_service_command_help(agents_service);
  // `agents` itself does not require a subcommand: alone it yields a record with no service
  // command, whereas `agents service` alone prints short help and exits with status 2.
  agents.subcommands.push_back(agents_service);
  root.subcommands.push_back(agents);

  root.subcommands.push_back(with_job_id("attach", "Attach to a background job's persisted conversation"));

  CommandDef logs = with_job_id("logs", "Print recent output from a background job");
  // No default is stated here; fill_subcommand() uses 80 lines when the option is absent.
  logs.args.push_back(option("lines", "lines", "LINES", ArgKind::Single, ""));
  root.subcommands.push_back(logs);

  root.subcommands.push_back(with_job_id("stop", "Stop a background job"));
  root.subcommands.push_back(with_job_id("kill", "Stop a background job"));

  CommandDef respawn = cmd("respawn", "Queue a fresh run using an existing job's prompt and runtime metadata");
  ArgDef respawn_id = positional("job_id", "ID", false);
  // Together with the conflict below, this demands exactly one of the two: `respawn` alone reports
  // a missing ID, `respawn 7 --all` reports a conflict, and `respawn 7` or `respawn --all` passes.
  respawn_id.required_unless_id = "all";
  respawn_id.conflicts_id = "all";
  respawn.args.push_back(respawn_id);
  respawn.args.push_back(flag_arg("all", "all", ""));
  root.subcommands.push_back(respawn);

  root.subcommands.push_back(with_job_id("rm", "Remove stopped or completed background job metadata"));

  CommandDef reply =
      with_job_id("reply", "Send a reply to a background job, using live IPC when the worker is running");
  // A Trailing argument is never registered with CLI11. The prescan cuts the words at the first
  // plain word after the ID, so `reply 7 try --fast` keeps `try` and `--fast` as the message. The
  // check for missing arguments skips this kind, so an empty message gets through to the record.
  reply.args.push_back(positional("message", "MESSAGE", false, ArgKind::Trailing));
  root.subcommands.push_back(reply);

  CommandDef permit =
      with_job_id("permit", "Answer the latest permission prompt for a background job by option number");
  // Pushed after the job id, so `permit 7 2` means job 7, option 2. Being required, it is known to
  // be present when fill_subcommand() parses it as an unsigned number.
  permit.args.push_back(positional("option", "OPTION", true));
  root.subcommands.push_back(permit);

  CommandDef bg = cmd("bg", "Manage the per-user background supervisor service");
  bg.subcommand_required = true;
  supervisor_service_command_help(bg);
  root.subcommands.push_back(bg);

  CommandDef supervisor = cmd("__background-supervisor", "Hidden supervisor entrypoint for background jobs");
  // Hidden commands are left out of the subcommand list in error texts but are parsed like the
  // others.
  supervisor.hidden = true;
  root.subcommands.push_back(supervisor);

  CommandDef worker = cmd("__background-worker", "Hidden worker entrypoint for `--bg`");
  worker.hidden = true;
  // Here the job is named by `--job-id` rather than by position. The id is still `job_id`, so the
  // same lookup in fill_subcommand() finds it.
  ArgDef job = option("job_id", "job-id", "JOB_ID", ArgKind::Single, "");
  job.required = true;
  worker.args.push_back(job);
  root.subcommands.push_back(worker);

  CommandDef update = cmd("update", "Status-only update information. Does not check the network or install anything");
  update.subcommand_required = true;
  update.subcommands.push_back(cmd("status", "Print local update preferences and installation-source detection"));
  CommandDef update_service =
      cmd("service", "Real per-user scheduler registration commands; run-once remains dry-run/status-only");
  update_service.subcommand_required = true;
  update_service.subcommands.push_back(cmd("status", "Print persisted dry-run service state and local detection"));
  // `run-once` exists only at this level, which is why update_service_command() maps these names
  // instead of service_command(). It too falls back to Status for a name it does not know.
  update_service.subcommands.push_back(cmd("run-once", "Acquire the update lock, record a dry-run state, and exit"));
  update_service.subcommands.push_back(cmd("install", "Register per-user scheduler execution for dry-run run-once"));
  update_service.subcommands.push_back(cmd("uninstall", "Remove Tavik per-user scheduler registration/artifacts"));
  update.subcommands.push_back(update_service);
  root.subcommands.push_back(update);
  return root;
}

}  // namespace

// The tree is built on the first call and then stays at a fixed address until the process ends.
// Command paths and parser levels keep plain pointers into it, which relies on it never being
// copied or changed.
const CommandDef& root_command() {
  static const CommandDef root = build_root();
  return root;
}

// Returns pointers into the shared tree, in definition order. Only the root's own arguments are
// searched, so marking a subcommand's argument as global would not add it here.
std::vector<const ArgDef*> global_options() {
  std::vector<const ArgDef*> out;
  for (const ArgDef& a : root_command().args) {
    if (a.global) out.push_back(&a);
  }
  return out;
}

}  // namespace tavik::cli
