// The entries a turn writes before the model is asked anything: the skills the prompt asked
// for, the workspace context written into the conversation, the prompt; and a prompt with
// nothing to read, which goes on from the saved conversation. Real executor, real tools and
// skills on disk, real git, against the scripted model server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/executor/turn_executor.hpp"
#include "platform/async/runtime.hpp"
#include "protocol/session_update.hpp"
#include "session/publisher.hpp"
#include "skills/skill_loader.hpp"
#include "engine/executor/scripted_executor.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = tavik::session;
namespace async = tavik::async;
namespace engine = tavik::engine;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace skills = tavik::skills;
namespace ts = tavik::testing;

constexpr std::string_view kOpen = "<system-reminder>\n<runtime_context>\n";

void git(const fs::path& dir, const std::string& args) {
  const std::string command = "git -C '" + dir.string() + "' " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The texts of a request message's content (a string or a list of blocks).
std::string message_text(const json::Value& message) {
  const auto& content = message["content"];
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& block : content) {
    if (block.contains("text")) out += block["text"].get<std::string>();
    if (block.contains("content") && block["content"].is_string()) out += block["content"].get<std::string>();
  }
  return out;
}

class OpeningEntriesTest : public ::testing::Test, protected ts::ExecutorSession {
 protected:
  OpeningEntriesTest() : ExecutorSession("tavik-opening") {
    EXPECT_TRUE(sessions->set_config_value(session_id, "bypassPermissions"));
  }

  // `durable_in_conversation`: the provider does not carry runtime context with each request,
  // so the workspace context is written into the conversation.
  void start(ts::ModelServer& server, bool durable_in_conversation) {
    auto skill_registry = std::make_shared<skills::SkillRegistry>();
    engine::TurnExecutorOptions o =
        ts::scripted_executor_options(server, sessions_root, sessions, durable_in_conversation);
    o.skill_state = skills::skill_loader::load_skills_blocking(
        {(tmp.path() / "config").string(), workspace.string(), ""}, *skill_registry);
    o.tool_services.skill_registry = skill_registry;
    executor = std::make_shared<engine::TurnExecutor>(std::move(o));
  }

  session::PromptTurnRequest request(std::vector<std::string> texts) {
    session::PromptTurnRequest r;
    r.session_id = session_id;
    r.cwd = workspace.string();
    for (auto& t : texts) r.prompt.push_back(protocol::acp::ContentBlock::text(std::move(t)));
    r.publisher = updates.publisher;
    return r;
  }

  session::PromptTurnOutcome run(session::PromptTurnRequest r) { return rt.block_on(executor->execute(std::move(r))); }

  std::vector<protocol::SessionUpdate> drain_updates() {
    std::vector<protocol::SessionUpdate> out;
    while (auto params = updates.receiver.try_recv()) out.push_back(std::move(params->update));
    return out;
  }

  async::Runtime rt;
  session::SessionUpdateChannel updates = session::new_session_update_channel();
  std::shared_ptr<engine::TurnExecutor> executor;
};

bool ended(const session::PromptTurnOutcome& outcome) {
  const auto* reason = std::get_if<session::TurnStopReason>(&outcome.value);
  return reason && *reason == session::TurnStopReason::EndTurn;
}

std::string error_text(const session::PromptTurnOutcome& outcome) {
  const auto* error = std::get_if<session::PromptExecutorError>(&outcome.value);
  return error ? error->display() : "";
}

TEST_F(OpeningEntriesTest, WorkspaceContextIsWrittenIntoTheConversationOnceAndAgainWhenItChanges) {
  git(workspace, "init -q");
  git(workspace, "-c user.name=t -c user.email=t@e commit -q --allow-empty -m first");
  ts::ModelServer server({ts::text_response("one"), ts::text_response("two"), ts::text_response("three")});
  start(server, /*durable_in_conversation=*/true);

  ASSERT_TRUE(ended(run(request({"hi"}))));
  auto body = server.request_json(0);
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 3u) << messages.dump();
  // The turn sections lead; the git status sits just before the prompt, in a message of its own.
  EXPECT_TRUE(message_text(messages[0]).starts_with(kOpen));
  EXPECT_EQ(message_text(messages[0]).find("gitStatus: "), std::string::npos);
  const std::string durable = message_text(messages[1]);
  EXPECT_TRUE(durable.starts_with(std::string(kOpen) + "gitStatus: This is the git status")) << durable;
  EXPECT_NE(durable.find("(clean)"), std::string::npos);
  EXPECT_EQ(message_text(messages[2]), "hi");

  auto entries = reload();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].uuid->rfind("u-runtime-context-" + session_id + "-", 0), 0u);
  EXPECT_FALSE(entries[0].parent_uuid.has_value());
  EXPECT_EQ(entries[0].value["isMeta"], true);
  EXPECT_EQ(entries[0].value["runtimeContext"], true);
  EXPECT_EQ(entries[0].value["message"]["content"], durable);  // one text block is stored as a string
  EXPECT_EQ(entries[1].value["message"]["content"], "hi");
  EXPECT_EQ(entries[1].parent_uuid, entries[0].uuid);

  // The same workspace: nothing new is written, the replayed context is all the model reads.
  ASSERT_TRUE(ended(run(request({"again"}))));
  entries = reload();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3].value["message"]["content"], "again");
  EXPECT_EQ(entries[3].parent_uuid, entries[2].uuid);
  std::size_t copies = 0;
  const auto second = server.request_json(1);
  for (const auto& m : second["messages"]) copies += message_text(m).find("gitStatus: ") != std::string::npos;
  EXPECT_EQ(copies, 1u);

  // A changed workspace brings a new context, in front of the new prompt.
  write(workspace / "new.txt", "x\n");
  ASSERT_TRUE(ended(run(request({"and now"}))));
  entries = reload();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[5].value["runtimeContext"], true);
  EXPECT_NE(entries[5].value["message"]["content"].get<std::string>().find("?? new.txt"), std::string::npos);
  EXPECT_EQ(entries[6].value["message"]["content"], "and now");
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].parent_uuid, entries[i - 1].uuid) << i;
}

TEST_F(OpeningEntriesTest, AProviderThatCarriesContextPerRequestGetsNoEntry) {
  git(workspace, "init -q");
  ts::ModelServer server({ts::text_response("one")});
  start(server, /*durable_in_conversation=*/false);

  ASSERT_TRUE(ended(run(request({"hi"}))));
  const auto body = server.request_json(0);
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  // The turn's sections lead the request; the git status rides at its tail, behind the prompt,
  // so the changing part never breaks the cached front of the conversation.
  const std::string leading = message_text(messages[0]);
  EXPECT_TRUE(leading.starts_with(kOpen)) << leading;
  EXPECT_EQ(leading.find("gitStatus:"), std::string::npos) << leading;
  const auto& tail = messages[1]["content"];
  ASSERT_EQ(tail.size(), 2u) << tail.dump();
  EXPECT_EQ(tail[0]["text"], "hi");
  const std::string carried = tail[1]["text"].get<std::string>();
  EXPECT_TRUE(carried.starts_with(std::string(kOpen) + "gitStatus: This is the git status")) << carried;
  EXPECT_TRUE(carried.ends_with("\n</runtime_context>\n</system-reminder>")) << carried;
  auto entries = reload();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].value.contains("runtimeContext"));
}

TEST_F(OpeningEntriesTest, SkillInvocationsRunBeforeTheModelAndOpenTheChain) {
  write(workspace / ".tavik" / "skills" / "deploy" / "SKILL.md",
        "---\ndescription: Ship the current branch\narguments: env\n---\nDeploy to $env.\n");
  ts::ModelServer server({ts::text_response("Deploying.")});
  start(server, false);

  auto r = request({"go"});
  r.skill_invocations = {{"deploy", std::string("prod")}, {"missing", std::string("   ")}};
  ASSERT_TRUE(ended(run(std::move(r))));

  // The model reads the calls and their results just in front of the prompt.
  const auto body = server.request_json(0);
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 4u) << messages.dump();
  const auto& uses = messages[1]["content"];
  ASSERT_EQ(uses.size(), 2u);
  const std::string first_id = uses[0]["id"].get<std::string>();
  EXPECT_TRUE(first_id.starts_with("toolu-skill-" + session_id + "-")) << first_id;
  EXPECT_TRUE(first_id.ends_with("-0"));
  EXPECT_TRUE(uses[1]["id"].get<std::string>().ends_with("-1"));
  EXPECT_EQ(uses[0]["input"], json::Value({{"args", "prod"}, {"skill", "deploy"}}));
  EXPECT_EQ(uses[1]["input"], json::Value({{"skill", "missing"}}));  // blank arguments are left out
  const auto& results = messages[2]["content"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["tool_use_id"], first_id);
  EXPECT_NE(results[0].dump().find("Deploy to prod."), std::string::npos) << results[0].dump();
  EXPECT_EQ(results[1]["is_error"], true);
  EXPECT_NE(message_text(messages[3]).find("go"), std::string::npos);

  auto entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[0].uuid->starts_with("a-skill-" + session_id + "-"));
  EXPECT_FALSE(entries[0].parent_uuid.has_value());
  EXPECT_EQ(entries[0].value["skillInvocation"], true);
  EXPECT_EQ(entries[0].value["iteration"], 0);
  EXPECT_EQ(entries[0].value["message"]["stop_reason"], "tool_use");
  EXPECT_EQ(entries[0].value["message"]["usage"]["prompt_cache_miss_tokens"], 0);
  EXPECT_TRUE(entries[1].uuid->starts_with("u-skill-toolres-" + session_id + "-"));
  EXPECT_EQ(entries[1].parent_uuid, entries[0].uuid);
  // Only the skill that loaded has a structured result.
  ASSERT_TRUE(entries[1].value.contains("toolUseResults"));
  EXPECT_EQ(entries[1].value["toolUseResults"].size(), 1u);
  EXPECT_TRUE(entries[1].value["toolUseResults"].contains(first_id));
  EXPECT_EQ(entries[2].value["message"]["content"], "go");
  EXPECT_EQ(entries[2].parent_uuid, entries[1].uuid);

  // The editor sees both calls run and end, the loaded one named by its skill.
  std::vector<std::string> finished;
  for (const auto& u : drain_updates()) {
    const auto* update = u.get_if<protocol::ToolCallUpdate>();
    if (!update || !update->status || *update->status == protocol::ToolCallStatus::InProgress) continue;
    finished.push_back(update->title.value_or("<no title>"));
  }
  EXPECT_EQ(finished, (std::vector<std::string>{"Loaded /deploy", "<no title>"}));
}

TEST_F(OpeningEntriesTest, ASkillOnlyPromptIsStoredAsItsLabelAndAFailedSkillLeavesNoStructuredResult) {
  ts::ModelServer server({ts::text_response("ok")});
  start(server, false);
  session::PromptTurnRequest r = request({});
  r.skill_invocations = {{"missing", std::nullopt}};
  ASSERT_TRUE(ended(run(std::move(r))));
  auto entries = reload();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[1].value.contains("toolUseResults"));
  EXPECT_EQ(entries[1].value["message"]["content"][0]["is_error"], true);
  EXPECT_EQ(entries[2].value["message"]["content"], "/missing");
}

// The prompt entry keeps what the user typed beside what the model read whenever the two differ
// (a directory listing, a hook's added context, a keyword's expansion): a continued session shows
// the typed text, not the expansion as if the user had typed it.
TEST_F(OpeningEntriesTest, ThePromptEntryKeepsTheTypedTextWhenTheModelReadAnother) {
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::optional<std::string> typed;
    bool kept;
  } rows[] = {
      {"listing after the typed text", {"see @src\n\nDirectory listing for src:\na.txt"}, "see @src", true},
      {"notices in front of the prompt", {"a teammate wrote", "fix it"}, "fix it", true},
      {"read as typed", {"fix it"}, "fix it", false},
      {"nothing typed given", {"fix it"}, std::nullopt, false},
  };
  std::vector<ts::ScriptedResponse> answers;
  for (std::size_t i = 0; i < std::size(rows); ++i) answers.push_back(ts::text_response("ok"));
  ts::ModelServer server(std::move(answers));
  start(server, false);
  std::size_t stored = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = request(row.texts);
    r.display_text = row.typed;
    ASSERT_TRUE(ended(run(std::move(r))));
    auto entries = reload();
    ASSERT_GT(entries.size(), stored);
    const auto& prompt = entries[stored].value;  // each turn opens with its prompt, then the answer
    stored = entries.size();
    EXPECT_EQ(prompt.contains("displayText"), row.kept) << prompt.dump();
    if (row.kept) EXPECT_EQ(prompt["displayText"], *row.typed);
  }
}

// A saved session whose stored conversation ends with `tail` (a user entry) after an answer that
// called Read (when `tail` holds its result) or only spoke.
void seed(session::SessionRegistry& sessions, const std::string& id, json::Value tail, bool answer_called_read) {
  auto first =
      session::TranscriptEntry::make("user", json::Value{{"message", {{"content", "start"}, {"role", "user"}}}});
  first.uuid = "u-seed-1";
  json::Value call = {{"type", "tool_use"}, {"id", "toolu_a"}, {"name", "Read"}, {"input", {{"file_path", "/x"}}}};
  json::Value said = {{"type", "text"}, {"text", "Go on?"}};
  auto answer = session::TranscriptEntry::make(
      "assistant",
      json::Value{
          {"message", {{"content", json::Value::array({answer_called_read ? call : said})}, {"role", "assistant"}}}});
  answer.uuid = "a-seed-2";
  answer.parent_uuid = "u-seed-1";
  auto last = session::TranscriptEntry::make("user", std::move(tail));
  last.uuid = "u-seed-3";
  last.parent_uuid = "a-seed-2";
  ASSERT_TRUE(sessions.append_transcript_entries(id, {first, answer, last}));
}

TEST_F(OpeningEntriesTest, AResumeGoesOnOnlyFromAPlainSavedUserMessage) {
  ts::ModelServer server({ts::text_response("continuing")});
  start(server, false);

  // Nothing saved: nothing to go on from.
  EXPECT_EQ(error_text(run(request({"  "}))),
            "prompt executor failed: resume-only prompt requires a saved user message to continue");

  // A tail of tool results needs the model's call answered, not continued.
  seed(*sessions, session_id,
       json::Value{
           {"message",
            {{"content", json::Value::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_a"}, {"content", "x"}}})},
             {"role", "user"}}}},
       true);
  EXPECT_EQ(error_text(run(request({""}))),
            "prompt executor failed: resume-only prompt requires a saved user message to continue");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(reload().empty());
}

TEST_F(OpeningEntriesTest, AResumeWritesNoEntryAndHangsTheAnswerUnderTheSavedTail) {
  ts::ModelServer server({ts::text_response("continuing")});
  start(server, false);
  seed(*sessions, session_id, json::Value{{"message", {{"content", "please go on"}, {"role", "user"}}}}, false);

  auto outcome = run(request({" \n "}));
  ASSERT_TRUE(ended(outcome)) << error_text(outcome);
  const auto body = server.request_json(0);
  const auto& messages = body["messages"];
  EXPECT_NE(message_text(messages[messages.size() - 1]).find("please go on"), std::string::npos);
  auto entries = reload();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry_type, "assistant");
  EXPECT_EQ(entries[0].parent_uuid, std::optional<std::string>("u-seed-3"));
}

}  // namespace
