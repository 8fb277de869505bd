/*
 * Checks the server's advertised settings and slash commands, and how client input to them is
 * judged. The option tests go from the default list and its JSON to changes made through the
 * handler, which touch a shared option list, a session's permission mode and a change callback.
 * The remaining tests pin the built-in command list, the in-place rewrite of a prompt that asks
 * for ultrawork, and the exact error texts for MCP server entries. Many expectations compare whole
 * strings or fixed positions, so rewording or reordering the tested data breaks them.
 */
#include <gtest/gtest.h>

#include <set>

#include "session/config_options.hpp"
#include "acp/server/handler.hpp"
#include "commands/builtin_catalogue.hpp"
#include "engine-core/context/prune_level.hpp"

namespace tavik::acp {
namespace {

std::string current(const std::vector<protocol::ConfigOption>& options, std::string_view id) {
  const auto* option = session::find_config_option(options, id);
  return option ? option->current_value : "<none>";
}

TEST(ConfigOptions, CatalogueAndItsJsonForm) {
  const auto options = session::session_config_options();
  std::vector<std::string> ids;
  for (const auto& o : options) ids.push_back(o.id + "=" + o.current_value);
  // Order is part of the check: index 2 in this list is context_prune, the entry whose JSON is
  // examined next.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"permissions=default", "model=default", "context_prune=conservative",
                                      "auto_compact=on", "fast_mode=off", "update_auto_install=off", "sub_agents=on"}));
  const std::string text = json::dump(session::config_options_to_json(options)[2]);
  EXPECT_TRUE(text.starts_with(R"({"category":"optimization","currentValue":"conservative","description":)")) << text;
  // The dash is a separate ordinary literal because a raw string would keep the escape as plain
  // characters.
  EXPECT_NE(
      text.find(std::string(R"("id":"context_prune","name":"Context Pruning","options":[{"description":"No pruning )") +
                "\u2014"),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"("type":"select"})"));

  // With category and description left unset, both keys vanish from the JSON, while currentValue
  // and options are written even when empty.
  protocol::ConfigOption bare;
  bare.id = "t";
  bare.name = "T";
  bare.type = protocol::ConfigOptionKind::Text;
  EXPECT_EQ(json::dump(session::config_options_to_json({bare})),
            R"([{"currentValue":"","id":"t","name":"T","options":[],"type":"text"}])");
}

TEST(ConfigOptions, SettingValuesForASession) {
  auto state = AcpServerState::make();
  const auto session = state->registry->create_session("/w", {});
  std::vector<std::string> calls;
  state->on_config_change = [&calls](const std::string& id, const std::string& value) {
    calls.push_back(id + "=" + value);
    return tavik::ok_status();
  };

  // Refused values, unknown ids and wrong case change nothing and call nobody.
  auto list = handler::set_session_config_option(*state, session.session_id, "permissions", "auto");
  EXPECT_EQ(current(list, "permissions"), "default");
  list = handler::set_session_config_option(*state, session.session_id, "fast_mode", "On");
  EXPECT_EQ(current(list, "fast_mode"), "off");
  list = handler::set_session_config_option(*state, session.session_id, "uiMode", "x");
  // An unknown id still returns the full list of seven options, not an empty one.
  EXPECT_EQ(list.size(), 7u);
  EXPECT_TRUE(calls.empty());

  // An accepted value: shared list, session mode, callback (also when unchanged).
  list = handler::set_session_config_option(*state, session.session_id, "permissions", "plan");
  EXPECT_EQ(current(list, "permissions"), "plan");
  // The permissions option also writes through to the session's own record, so both places must
  // agree.
  EXPECT_EQ(state->registry->lookup_session(session.session_id)->permission_mode, "plan");
  // The session id matches no session and "on" is already the value, yet the callback still hears
  // of it: the options belong to the server, not to one session.
  handler::set_session_config_option(*state, "sess-unknown", "sub_agents", "on");
  EXPECT_EQ(calls, (std::vector<std::string>{"permissions=plan", "sub_agents=on"}));

  // A change the callback could not keep is undone and reported.
  state->on_config_change = [](const std::string&, const std::string&) -> tavik::Status {
    return tavik::Error("config.json is broken; fix it");
  };
  // This call returns a result that can carry the callback's error, whereas
  // set_session_config_option above hands back just the list. The message is built from the option
  // id and the callback's own text.
  auto refused = handler::apply_session_config_option(*state, session.session_id, "update_auto_install", "on");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, session::rpc_code::kInternalError);
  EXPECT_EQ(refused.error().message, "failed to change update_auto_install: config.json is broken; fix it");
  // Read from the shared list, since a refused result holds no list. The value is back at its
  // default "off".
  EXPECT_EQ(current(state->config_options->snapshot(), "update_auto_install"), "off");
}

TEST(ConfigOptions, PruneLevelIsCaseSensitive) {
  using engine::context_prune::prune_level_from_value;
  using engine::context_prune::PruneLevel;
  EXPECT_EQ(prune_level_from_value("off"), PruneLevel::Off);
  EXPECT_EQ(prune_level_from_value("aggressive"), PruneLevel::Aggressive);
  // Anything but the two exact spellings falls back to Conservative, so a mistyped "Off" leaves
  // pruning on. "conservative" itself gives the same result.
  for (const char* v : {"Off", "AGGRESSIVE", "", "none", "conservative"}) {
    EXPECT_EQ(prune_level_from_value(v), PruneLevel::Conservative) << v;
  }
}

TEST(SlashCommands, BuiltinCatalogue) {
  const auto commands = tavik::commands::slash_commands::builtin_catalogue();
  ASSERT_EQ(commands.size(), 25u);
  EXPECT_EQ(commands.front().name, "help");
  EXPECT_EQ(commands.back().name, "ceo");
  std::set<std::string> names;
  std::vector<std::string> with_input;
  for (const auto& c : commands) {
    names.insert(c.name);
    if (c.input) with_input.push_back(c.name);
  }
  // A set drops repeats, so 25 entries here prove that no two commands share a name.
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(with_input, (std::vector<std::string>{"compact", "effort", "provider", "ceo"}));
  const json::Value written = protocol::serialize_slash_commands(commands);
  EXPECT_EQ(json::dump(written[0]),
            R"({"category":"command","description":"Show help and available commands","name":"help"})");
  // Commands are picked by position: 23 is the one just before "ceo". Inserting a command earlier
  // in the catalogue shifts these indexes.
  EXPECT_EQ(json::dump(written[23]["aliases"]), R"(["ulw"])");
  EXPECT_EQ(json::dump(written[2]["input"]), R"({"hint":"[instructions]"})");
}

TEST(Ultrawork, OnlyTheFirstTextBlockAndTheExactCommandCount) {
  using protocol::acp::ContentBlock;
  struct Case {
    std::string text;
    bool asked;
  };
  // Leading spaces are allowed, but the command must be followed by a space or the end of the
  // text. A tab, a line feed or another letter after it does not count, nor does upper case.
  const Case cases[] = {{"  /ulw fix it", true}, {"/ultrawork", true},  {"/ulw", true},        {"/ulwx", false},
                        {"/ULW task", false},    {"/ulw\ttask", false}, {"/ulw\ntask", false}, {"please /ulw", false}};
  for (const auto& c : cases) {
    // The image comes first so that the command sits in blocks[1]: blocks that are not text are
    // passed over when the first text block is sought.
    std::vector<ContentBlock> blocks{protocol::acp::ImageContent{"AAAA", "image/png", {}, {}},
                                     ContentBlock::text(c.text)};
    EXPECT_EQ(handler::apply_ultrawork_command(blocks), c.asked) << c.text;
    const auto& text = blocks[1].get_if<protocol::acp::TextContent>()->text;
    EXPECT_EQ(text.starts_with("<system-reminder>\nThe user explicitly requested ultrawork"), c.asked);
    // The reminder goes in front and the user's words stay whole: "  /ulw fix it" keeps even its
    // two leading spaces. Text that was not a request trivially ends with itself.
    EXPECT_TRUE(text.ends_with(c.text));
  }
  std::vector<ContentBlock> second{ContentBlock::text("hello"), ContentBlock::text("/ulw task")};
  EXPECT_FALSE(handler::apply_ultrawork_command(second));
}

TEST(McpServers, ValidationMessages) {
  auto check = [](const char* text) {
    auto list = json::parse(text).value();
    std::vector<json::Value> servers(list.begin(), list.end());
    auto fault = handler::validate_mcp_servers("session/new", servers);
    return fault ? std::to_string(fault->code) + " " + fault->message : std::string("ok");
  };
  EXPECT_EQ(check(R"([{"transport":"stdio","name":"a","command":"x"},{"transport":"http","name":"b","url":"u"}])"),
            "ok");
  // Both name and command are blank here, and the name is the one reported.
  EXPECT_EQ(check(R"([{"transport":"stdio","name":"  ","command":""}])"),
            "-32602 session/new mcpServers entries require non-blank name");
  // Names are trimmed before they are compared, so " a " collides with "a" even though the
  // transports differ. The message shows the trimmed name.
  EXPECT_EQ(check(R"([{"transport":"stdio","name":"a","command":"x"},{"transport":"sse","name":" a ","url":"u"}])"),
            "-32602 session/new mcpServers contains duplicate server name: a");
  EXPECT_EQ(check(R"([{"transport":"stdio","name":"a","command":" "}])"),
            "-32602 session/new mcpServers stdio server `a` requires non-blank command");
  // An entry may also be an array, read by position as transport, name and url.
  EXPECT_EQ(check(R"([["sse","s","  "]])"), "-32602 session/new mcpServers sse server `s` requires non-blank url");
}

// The forms editors send (refusing them would refuse every server an editor passes): stdio
// untagged or tagged "stdio" on `type`, http and sse tagged on `type`, env and headers as lists of
// name/value objects.
TEST(McpServers, ProtocolClientForms) {
  auto check = [](const char* text) {
    auto list = json::parse(text).value();
    std::vector<json::Value> servers(list.begin(), list.end());
    auto fault = handler::validate_mcp_servers("session/load", servers);
    return fault ? fault->message : std::string("ok");
  };
  // The first entry has no tag and is taken as stdio. The last gives env as a plain object, which
  // is accepted beside the list form.
  EXPECT_EQ(check(R"([{"name":"fs","command":"npx","args":["-y","srv"],"env":[{"name":"K","value":"v"}]},
                      {"type":"http","name":"web","url":"http://127.0.0.1:1","headers":[{"name":"A","value":"b"}]},
                      {"type":"sse","name":"ev","url":"http://127.0.0.1:2","headers":[]},
                      {"type":"stdio","name":"t","command":"x","args":[],"env":{"K":"v"}}])"),
            "ok");
  EXPECT_EQ(check(R"([{"name":" ","command":"x","args":[],"env":[]}])"),
            "session/load mcpServers entries require non-blank name");
  EXPECT_EQ(check(R"([{"type":"http","name":"web","url":" ","headers":[]}])"),
            "session/load mcpServers http server `web` requires non-blank url");
  // An unknown transport fails while the entry is being read, so the message cannot name the
  // server as the blank-field errors do.
  EXPECT_EQ(check(R"([{"type":"ws","name":"w","url":"u"}])"), "session/load params: malformed mcpServers entry");
  // Where both tags stand, `transport` is the one that counts.
  EXPECT_EQ(check(R"([{"transport":"http","type":"sse","name":"b","url":" "}])"),
            "session/load mcpServers http server `b` requires non-blank url");
  // A name without a value makes the whole entry malformed; it is not read as an empty variable.
  EXPECT_EQ(check(R"([{"name":"a","command":"x","env":[{"name":"K"}]}])"),
            "session/load params: malformed mcpServers entry");
}

}  // namespace
}  // namespace tavik::acp
