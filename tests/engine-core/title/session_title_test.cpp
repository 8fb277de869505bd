// Naming a session: when a title is asked for, the request the title model gets, and where the
// title lands (metadata file, registry, front end), against the scripted model server.
#include "engine-core/title/session_title.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "session/paths.hpp"
#include "session/session_meta.hpp"
#include "api/riradidud/provider.hpp"
#include "engine/executor/turn_executor.hpp"
#include "engine/policy/builtin_registry.hpp"
#include "engine-core/title/session_title_text.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace api = tavik::api;
namespace session = tavik::session;
namespace async = tavik::async;
namespace engine = tavik::engine;
namespace protocol = tavik::protocol;
namespace storage = tavik::session;
namespace title = tavik::engine::session_title;
namespace ts = tavik::testing;
using namespace std::chrono_literals;

// Builds a model client whose base URL points at the scripted server, so the server has to be
// running for as long as the client is used.
std::shared_ptr<api::ModelClient> client_for(const ts::ModelServer& server) {
  auto options = api::riradidud::default_config();
  options.base_url = server.base_url();
  options.api_key = "sk-test-key";
  auto [provider, http_client] = api::riradidud::build_provider(options);
  return std::make_shared<api::ProviderAdapter>(provider, http_client);
}

ts::ScriptedResponse title_reply(std::string text) { return ts::text_response(std::move(text)); }

api::ModelMessage user(std::string text) {
  return api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}};
}
api::ModelMessage assistant(std::string text) {
  return api::ModelMessage{api::ModelRole::Assistant, {api::block::Text{std::move(text)}}};
}

// Gives each test a temporary workspace, a registry holding one untitled session, an update
// channel and a runtime. A test takes a SessionTitleJob from job, runs it with run_task, and then
// looks at the three places a title can land: stored_title for the metadata, registry_title for
// the registry and infos for what was published.
class SessionTitleTest : public ::testing::Test {
 protected:
  // The workspace folder is created, but store_root is only a path here. That lets a test put a
  // plain file in its place before anything is written under it.
  void SetUp() override {
    workspace = (tmp.path() / "work").string();
    fs::create_directories(workspace);
    store_root = tmp.path() / "config" / "projects";
    registry = std::make_shared<session::SessionRegistry>();
    session_id = registry->create_session(workspace, {}).session_id;
  }

  // The client, the history fields and current_title are not filled in. With no title and no
  // history the input is the prompt itself, so a test sets just what it wants to differ.
  title::SessionTitleJob job(std::string prompt) {
    title::SessionTitleJob j;
    j.title_model = "small-model";
    j.store_root = store_root;
    j.cwd = workspace;
    j.session_id = session_id;
    j.prompt_text = std::move(prompt);
    j.registry = registry;
    j.publisher = updates.publisher;
    return j;
  }

  // Runs the title task to its end, so the results can be checked as soon as this returns. The
  // input has to be worked out before j is moved into the task. A failed ASSERT_TRUE leaves only
  // this helper; the calling test goes on.
  void run_task(title::SessionTitleJob j, ts::ModelServer& server) {
    auto client = client_for(server);
    j.client = client;
    auto input = title::title_input(j);
    ASSERT_TRUE(input.has_value());
    rt.block_on(title::session_title_task(std::move(j), std::move(*input), client));
  }

  // Empties the channel. Updates of other kinds are dropped, and a second call returns only what
  // was published since the first.
  std::vector<protocol::SessionInfoUpdate> infos() {
    std::vector<protocol::SessionInfoUpdate> out;
    while (auto params = updates.receiver.try_recv()) {
      EXPECT_EQ(params->session_id, session_id);
      if (auto* info = params->update.get_if<protocol::SessionInfoUpdate>()) out.push_back(*info);
    }
    return out;
  }

  // Absent metadata and metadata without a title both come out as nullopt, so a check for nullopt
  // does not tell them apart.
  std::optional<std::string> stored_title() {
    auto meta = storage::read_session_meta(store_root, workspace, session_id);
    return meta ? meta->title : std::nullopt;
  }

  // The title:: qualifier is needed: an unqualified call would find this method and not the free
  // function.
  std::optional<std::string> registry_title() { return title::registry_title(*registry, session_id); }

  // Members are destroyed in reverse order. The runtime, declared last, goes first, and the
  // temporary folder goes after everything that was set up to use it.
  ts::TempDir tmp{"tavik-title"};
  std::string workspace;
  fs::path store_root;
  std::shared_ptr<session::SessionRegistry> registry;
  std::string session_id;
  session::SessionUpdateChannel updates = session::new_session_update_channel();
  async::Runtime rt;
};

TEST_F(SessionTitleTest, WhenATitleIsAskedForAndWhatTheModelSees) {
  auto with = [&](std::string prompt, std::vector<api::ModelMessage> history = {},
                  std::optional<std::string> current = std::nullopt) {
    auto j = job(std::move(prompt));
    // The size and the text are separate fields of the job: the size decides whether the text or
    // the prompt is used, so both have to come from the same messages.
    j.history_size = history.size();
    j.history_text = title::conversation_text(history);
    j.current_title = std::move(current);
    return title::title_input(j);
  };
  // A session with a title asks no more; a blank title counts as none.
  EXPECT_EQ(with("fix it", {}, "Fix login button"), std::nullopt);
  // The prompt comes back although current_title has a value, because that value is only white
  // space.
  EXPECT_EQ(with("fix it", {}, "   "), "fix it");
  // Echoes of local commands and shell input are not what the session is about, even after
  // leading white space; the tag later in the prompt does not count.
  for (const char* tag : {"<bash-input>", "<local-command-stdout>", "<command-message>", "<command-name>"}) {
    // The closing tag is the same for each case and does not match most of the openings, so the
    // opening tag alone decides.
    EXPECT_EQ(with(std::string("  \n") + tag + "ls</bash-input>"), std::nullopt) << tag;
  }
  EXPECT_EQ(with("run <bash-input>ls</bash-input> please"), "run <bash-input>ls</bash-input> please");
  // Up to two messages of history: the prompt, unchanged; from three: the conversation's text.
  EXPECT_EQ(with("  the prompt ", {user("a"), assistant("b")}), "  the prompt ");
  // Three messages are enough to switch from the prompt to the history, joined by line breaks and
  // without role names.
  EXPECT_EQ(with("the prompt", {user("a"), assistant("b"), user("c")}), "a\nb\nc");
  // A blank prompt gives no input, so there is nothing to send to the title model.
  EXPECT_EQ(with(" \n\t"), std::nullopt);
}

TEST_F(SessionTitleTest, TitleRequestShapeAndWhereTheTitleLands) {
  ts::Script script;
  // The object sits in a code fence after some chat, so the title has to be picked out of the
  // reply and not read as the whole of it.
  script.title = title_reply("Sure.\n```json\n{\"title\": \"Fix login button on mobile\"}\n```");
  ts::ModelServer server(std::move(script));
  run_task(job("  The login button does nothing on phones.\n"), server);

  ASSERT_EQ(server.title_requests().size(), 1u);
  EXPECT_TRUE(server.requests().empty()) << "title requests stay out of the turn's record";
  const auto body = nlohmann::json::parse(server.title_requests()[0].body);
  EXPECT_EQ(body["model"], "small-model");
  EXPECT_EQ(body["system"], std::string(title::title_instructions()));
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_FALSE(body.contains("temperature"));
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  const auto& content = body["messages"][0]["content"];
  // The content may be a plain string or a list of blocks; both are accepted, since this test is
  // about the text and not about how the message is encoded.
  const std::string sent = content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
  // The spaces and the line break around the prompt are gone. title_input keeps them, as the test
  // above shows, so the trimming happens later, on the way to the request.
  EXPECT_EQ(sent, "The login button does nothing on phones.");

  // One run has to leave the same title in the metadata, in the registry and in a single published
  // update.
  EXPECT_EQ(stored_title(), "Fix login button on mobile");
  EXPECT_EQ(registry_title(), "Fix login button on mobile");
  auto published = infos();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].title, "Fix login button on mobile");
  ASSERT_TRUE(published[0].updated_at.has_value());
  // 24 characters are 10 for the date, the T, 12 for the time with three digits of milliseconds,
  // and the Z.
  EXPECT_EQ(published[0].updated_at->size(), 24u);  // 2026-12-16T20:25:03.042Z
  EXPECT_EQ(published[0].updated_at->back(), 'Z');
  EXPECT_FALSE(published[0].meta.has_value());
}

TEST_F(SessionTitleTest, TheInstructionsAreThirteenLines) {
  const std::string_view text = title::title_instructions();
  EXPECT_EQ(text.size(), 700u);
  // Thirteen lines have 12 line breaks, because the last line does not end in one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  // The opening is compared with a constant of the testing support, so a new wording has to be
  // made in both places.
  EXPECT_TRUE(text.starts_with(ts::kTitleInstructionsStart));
  EXPECT_TRUE(text.ends_with("Bad (wrong case): {\"title\": \"Fix Login Button On Mobile\"}"));
}

TEST_F(SessionTitleTest, AReplyWithoutATitleOrAFailedCallChangesNothing) {
  {
    ts::Script script;
    script.title = title_reply("I cannot think of one.");
    ts::ModelServer server(std::move(script));
    run_task(job("name this"), server);
    // Shows that the model really was asked, so the missing title below comes from its reply and
    // not from a skipped request.
    EXPECT_EQ(server.title_requests().size(), 1u);
  }
  {
    ts::Script script;
    script.title = ts::error_response(400, "bad model");
    ts::ModelServer server(std::move(script));
    run_task(job("name this"), server);
  }
  // Checked once after both runs: neither the reply without a title nor the 400 response may leave
  // anything behind.
  EXPECT_EQ(stored_title(), std::nullopt);
  EXPECT_EQ(registry_title(), std::nullopt);
  EXPECT_TRUE(infos().empty());
}

TEST_F(SessionTitleTest, AFailedMetadataWriteStillNamesTheSessionInProcess) {
  // The store root is a file: the project folder cannot be made under it.
  fs::create_directories(store_root.parent_path());
  // The parent folder had to be made first, because opening an ofstream does not create folders.
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // task runs.
  std::ofstream(store_root) << "not a directory";
  // No script is given, so the title comes from the server's default reply, "Scripted session".
  ts::ModelServer server;
  run_task(job("name this"), server);
  EXPECT_EQ(registry_title(), "Scripted session");
  auto published = infos();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].title, "Scripted session");
}

// The user names the session (/rename) while the title model is still thinking: the name the
// user gave stays everywhere, and the front end is not told of the generated one.
TEST_F(SessionTitleTest, ANameTheUserGaveMeanwhileIsKept) {
  ts::ModelServer server;
  auto j = job("name this");  // asked for while the session had no title
  // The name is set in the metadata and in the registry after the job was built. The job still
  // carries no current title, so title_input lets it through and the task has to notice the new
  // name by itself.
  ASSERT_TRUE(storage::write_session_title(store_root, workspace, session_id, "my own name"));
  ASSERT_TRUE(registry->name_session(session_id, "my own name"));
  run_task(std::move(j), server);
  // The request was sent and answered, so the generated title was dropped after the reply and not
  // avoided beforehand.
  EXPECT_EQ(server.title_requests().size(), 1u);
  EXPECT_EQ(stored_title(), "my own name");
  EXPECT_EQ(registry_title(), "my own name");
  EXPECT_TRUE(infos().empty());
}

TEST_F(SessionTitleTest, NoTitleModelMeansNoRequest) {
  ts::ModelServer server;
  auto j = job("name this");
  // A title model of only spaces counts as none. The client is set all the same, so a missing
  // client cannot be the reason that no request is made.
  j.title_model = "  ";
  j.client = client_for(server);
  rt.block_on([](title::SessionTitleJob j) -> async::Task<void> {
    title::spawn_session_title(std::move(j));
    // spawn_session_title is not awaited. The pause keeps the runtime going long enough for a
    // request started by mistake to reach the server and be counted.
    co_await async::sleep(100ms);
  }(std::move(j)));
  EXPECT_TRUE(server.title_requests().empty());
  EXPECT_EQ(registry_title(), std::nullopt);
}

// The executor names a session from its first prompt in the background, and asks only once.
TEST_F(SessionTitleTest, TurnsNameTheirSessionOnce) {
  ts::Script script;
  // One answer for each of the two turns; the title reply is scripted apart from them, so it does
  // not use one up.
  script.responses = {ts::text_response("first answer"), ts::text_response("second answer")};
  script.title = title_reply(R"({"title": "Count lines in the repo"})");
  ts::ModelServer server(std::move(script));
  auto registry_tools = tavik::tool_registry::build_default_registry();
  engine::TurnExecutorOptions o;
  o.sessions_root = store_root;
  o.model_name = "big-model";
  o.title_model = "small-model";
  o.model_client = client_for(server);
  // This shared_ptr points at the tools member but shares ownership of the whole registry_tools
  // object, so the tools cannot outlive what holds them.
  o.tools = std::shared_ptr<const tavik::tool::ToolRegistry>(registry_tools, &registry_tools->tools);
  o.fallback_broker = registry_tools->broker;
  // The executor gets the fixture's registry, which is how registry_title can see a title set
  // during a turn.
  o.sessions = registry;
  o.environment = engine::PromptEnvironment{"big-model", {}, {}, "linux", "bash", "Linux 6", {}, {}};
  engine::TurnExecutor executor(std::move(o));

  // Runs one turn and then waits for the title, which is set in the background and may arrive
  // after the turn has ended.
  auto run_and_settle = [&](std::string text) {
    session::PromptTurnRequest r;
    r.session_id = session_id;
    r.cwd = workspace;
    r.prompt.push_back(protocol::acp::ContentBlock::text(std::move(text)));
    r.publisher = updates.publisher;
    // The executor is passed by reference because it outlives block_on; the request, the registry
    // pointer and the strings are held by the coroutine itself.
    return rt.block_on([](engine::TurnExecutor& e, session::PromptTurnRequest r,
                          std::shared_ptr<session::SessionRegistry> reg, std::string id,
                          std::string want) -> async::Task<session::PromptTurnOutcome> {
      auto outcome = co_await e.execute(std::move(r));
      // Looks up to 500 times, 10 ms apart, so about 5 seconds at most. If the title never comes
      // the loop just ends and the checks after the turn fail. In the second turn the title is
      // already there, so there is no wait.
      for (int i = 0; i < 500 && title::registry_title(*reg, id) != want; ++i) co_await async::sleep(10ms);
      co_return outcome;
    }(executor, std::move(r), registry, session_id, "Count lines in the repo"));
  };

  auto first = run_and_settle("How many lines are in this repo?");
  EXPECT_TRUE(std::holds_alternative<session::TurnStopReason>(first.value));
  EXPECT_EQ(registry_title(), "Count lines in the repo");
  EXPECT_EQ(stored_title(), "Count lines in the repo");
  // An ASSERT, because the next line reads element 0 of this list.
  ASSERT_EQ(server.title_requests().size(), 1u);
  const auto body = nlohmann::json::parse(server.title_requests()[0].body);
  EXPECT_EQ(body["model"], "small-model");
  EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["model"], "big-model");

  // The second turn uses the same session, which by now has a title in the registry.
  run_and_settle("And in the tests folder?");
  EXPECT_EQ(server.title_requests().size(), 1u) << "a titled session asks no more";
  EXPECT_EQ(server.requests().size(), 2u);
  // infos has not been called before in this test, so it covers both turns. Counting matches of
  // the title shows it was published once, and other session info updates would not disturb the
  // count.
  std::size_t titles_published = 0;
  for (const auto& info : infos()) titles_published += info.title == "Count lines in the repo" ? 1 : 0;
  EXPECT_EQ(titles_published, 1u);
}

}  // namespace
