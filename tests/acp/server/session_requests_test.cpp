// session/load and session/list through the request dispatcher, against transcripts and metadata
// files in a temporary configuration directory.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include "acp/server/handler.hpp"
#include "session/paths.hpp"
#include "session/session_meta.hpp"
#include "session/transcript_file.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/environment.hpp"

namespace tavik::acp {
namespace {

namespace store = tavik::session;

// Each test drives the request dispatcher from the outside and reads the outcome as one JSON
// value, so results and errors compare the same way. A fresh temporary directory holds both the
// sessions' folders and the configuration, and what store_session writes under root_ is what the
// list and load handlers later find. The state in state_ is the link between calls: initialize
// must come first, and sessions opened by one call are still open in the next. TearDown puts the
// configuration override back before it removes the directory.
class SessionRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // not a temporary or a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavik-session-requests-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    work_ = (dir_ / "work").string();
    // The folder has to exist, since session/new refuses a `cwd` that does not.
    std::filesystem::create_directories(work_);
    // Read before the override is set, so that TearDown can put the old value back. The optional
    // keeps a variable that was unset apart from one set to empty text.
    const char* old = ::getenv("TAVIK_CONFIG_DIR");
    if (old) saved_config_dir_ = old;
    tavik::env::set_override("TAVIK_CONFIG_DIR", (dir_ / "config").c_str());
    // Asked for only after the override is in place, so that the root follows the temporary
    // configuration directory and the tests store sessions where the handlers look.
    root_ = store::projects_dir();
  }
  void TearDown() override {
    if (saved_config_dir_)
      tavik::env::set_override("TAVIK_CONFIG_DIR", saved_config_dir_->c_str());
    else
      tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
    // The error_code form does not throw, and the code is dropped: a directory that cannot be
    // removed does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The request's outcome as a value: the result, or {"code", "message"} of the error.
  json::Value call(const std::string& method, std::optional<json::Value> params) {
    // Every call has its own runtime and blocks until the request is done, so requests run
    // strictly one after another. Only state_ and the files carry over from one to the next.
    async::Runtime rt;
    session::RpcResult<json::Value> out = rt.block_on(handler::dispatch_request(state_, method, std::move(params)));
    if (out) return std::move(out).value();
    // An error becomes an ordinary object, so a refused request does not fail the test here. The
    // caller has to compare the value or look for a key in it.
    return json::Value{{"code", out.error().code}, {"message", out.error().message}};
  }
  void initialize() {
    // The reply is dropped. If this request were refused, the later ones would show it by
    // answering that the server is not initialized.
    call("initialize", json::Value{{"protocolVersion", 1}, {"clientCapabilities", json::Value::object()}});
  }
  // A stored user prompt and answer for `id` under `cwd`.
  void store_session(const std::string& cwd, const std::string& id) {
    // Stores two entries chained by uuid. The ASSERT lines return from this helper only, not from
    // the calling test, which goes on with whatever was stored.
    auto user = store::TranscriptEntry::make(
        "user", {{"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "hi"}}}}}}});
    auto first = store::append_transcript_entry(root_, cwd, id, std::move(user));
    ASSERT_TRUE(first);
    auto answer = store::TranscriptEntry::make(
        "assistant", {{"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "hello"}}}}}}});
    // The parent is the uuid that the first append returned, which is why the prompt has to be
    // written before the answer.
    answer.parent_uuid = first->uuid;
    ASSERT_TRUE(store::append_transcript_entry(root_, cwd, id, std::move(answer)));
  }
  // Has the same shape as the error value made by call, so one comparison covers both code and
  // message.
  json::Value error(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::string work_;
  std::optional<std::string> saved_config_dir_;
  // GoogleTest builds a new fixture object for each test, so every test starts with a state that
  // has not been initialized and has no open sessions.
  SharedServerState state_ = AcpServerState::make();
};

TEST_F(SessionRequests, BothNeedInitializeFirst) {
  // -32600 is JSON-RPC's invalid request code. Faults in the parameters get -32602, so the code
  // alone tells which check refused the call.
  const json::Value refused = error(-32600, "Not initialized. Call initialize first.");
  EXPECT_EQ(call("session/list", std::nullopt), refused);
  EXPECT_EQ(call("session/list", json::Value(5)), refused);  // params not looked at
  // These parameters have the right form, and the next call has none at all. Both get the same
  // refusal, so the initialize check comes before the parameters are read; after initialize,
  // missing ones give \"session/load requires params\".
  EXPECT_EQ(call("session/load", json::Value{{"sessionId", "s"}, {"cwd", work_}}), refused);
  EXPECT_EQ(call("session/load", std::nullopt), refused);
}

// A session's folder decides whose project settings apply: it must be one existing folder named
// exactly.
TEST_F(SessionRequests, NewSessionFolderMustBeAnExistingAbsolutePath) {
  initialize();
  struct Row {
    std::string cwd;
    std::string message;
  };
  // The messages are compared whole. The NUL in the last row is added as a one-character string
  // because a literal would end there when converted from a C string, and the expected message for
  // that row does not repeat the path.
  const Row rows[] = {
      {"relative/dir",
       "session/new params: `cwd` must be an absolute path, got `relative/dir`; pass the folder's "
       "absolute path"},
      {work_ + "/missing", "session/new params: `cwd` " + work_ +
                               "/missing is not an existing folder; create it or "
                               "pass an existing one"},
      {work_ + std::string(1, '\0') + "x",
       "session/new params: `cwd` contains a NUL byte; pass the folder's absolute path"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call("session/new", json::Value{{"cwd", row.cwd}, {"mcpServers", json::Value::array()}}),
              error(-32602, row.message));
  }
  // The same request with a good folder succeeds, which shows that the rows above were refused for
  // their `cwd` alone. An error value would have no `sessionId`.
  EXPECT_TRUE(
      call("session/new", json::Value{{"cwd", work_}, {"mcpServers", json::Value::array()}}).contains("sessionId"));
  // No session \"s\" exists, yet the answer is about the path: for a session that is not open,
  // `cwd` is checked before the id is looked up. The message names the method that was called.
  EXPECT_EQ(
      call("session/load", json::Value{{"sessionId", "s"}, {"cwd", "rel"}}),
      error(-32602, "session/load params: `cwd` must be an absolute path, got `rel`; pass the folder's absolute path"));
}

// An entry is tagged on `transport` (object) or by its first element (array); the editors' own
// form (a `type` tag, a stdio entry left untagged) is the only other shape taken.
TEST_F(SessionRequests, McpServerEntriesThatCannotBeRead) {
  initialize();
  struct Row {
    const char* entry;
    // Holds only the part after the \"session/new params: \" prefix, which the loop adds.
    const char* message;
  };
  // In the array form the tag is not counted in the length. `[\"http\",\"w\"]` has length 1 of the
  // 3 fields name, url and headers; `[\"http\",\"w\",\"u\",{},\"x\"]` has 4 of 3; the last stdio
  // row has six elements after its tag, where at most 5 are taken. A tag is matched by exact case,
  // so `HTTP` is unknown.
  const Row rows[] = {
      {R"({"name":"w","url":"u"})", "missing field `transport`"},
      {R"({"type":"ws","name":"w","command":"x"})", "missing field `transport`"},
      {R"([])", "missing field `transport`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum McpServerConfig"},
      {R"({"transport":"HTTP","name":"w","url":"u"})", "unknown variant `HTTP`, expected one of `stdio`, `http`, `sse`"},
      {R"({"transport":1,"name":"w","url":"u"})", "invalid type: integer `1`, expected variant identifier"},
      // `transport` wins over `type`: this is a stdio entry, and its env must be a map.
      {R"({"type":"http","transport":"stdio","name":"a","command":"x","env":"K=v"})",
       "invalid type: string \"K=v\", expected a map"},
      {R"({"transport":"http","name":"w","url":"u","headers":null})", "invalid type: null, expected a map"},
      // The name/value lists are the editors' form; an entry in this form has maps.
      {R"({"transport":"sse","name":"w","url":"u","headers":[{"name":"A","value":"b"}]})",
       "invalid type: sequence, expected a map"},
      {R"(["stdio","a","x",[],[]])", "invalid type: sequence, expected a map"},
      {R"({"transport":"stdio","name":"a","command":"x","args":"-v"})",
       "invalid type: string \"-v\", expected a sequence"},
      {R"(["http","w"])", "invalid length 1, expected struct variant McpServerConfig::Http with 3 elements"},
      {R"(["http","w","u",{},"x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["stdio","a","x",[],{},null,1])", "invalid length 6, expected 5 elements in sequence"},
      // The fields are read before the surplus is counted.
      {R"(["sse","w",1,{},"x"])", "invalid type: integer `1`, expected a string"},
  };
  for (const Row& row : rows) {
    // Each entry is sent alone in a list with a valid `cwd`, so the message can only come from
    // that entry. The row text itself must be valid JSON, since the parse result is taken without
    // a check.
    json::Value servers = json::Value::array();
    servers.push_back(json::parse(row.entry).value());
    EXPECT_EQ(call("session/new", json::Value{{"cwd", work_}, {"mcpServers", servers}}),
              error(-32602, std::string("session/new params: ") + row.message))
        << row.entry;
  }
}

TEST_F(SessionRequests, ListFormsAndEntries) {
  initialize();
  store_session(work_, "stored-1");
  store_session(work_, "stored-2");
  // Only stored-2 gets a title, so the loop below can check both an entry with one and an entry
  // without.
  ASSERT_TRUE(store::write_session_meta(root_, work_, "stored-2", {"Fix the parser", std::nullopt}));

  const json::Value listed = call("session/list", json::Value{{"cwd", work_}});
  ASSERT_TRUE(listed.contains("sessions")) << listed.dump();
  // The size of the reply object is counted, not the number of sessions: `sessions` is its only
  // key, so a cursor sent along would make it 2.
  EXPECT_EQ(listed.size(), 1u) << "no cursor: " << listed.dump();
  ASSERT_EQ(listed["sessions"].size(), 2u);
  // regex_match has to cover the whole text, so a time needs exactly three digits of milliseconds
  // and a closing Z: 2001-02-03T04:05:06.789Z matches, while the same time without .789 or with
  // +00:00 does not.
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& entry : listed["sessions"]) {
    EXPECT_EQ(entry["cwd"], work_);
    EXPECT_TRUE(std::regex_match(entry["updatedAt"].get<std::string>(), utc)) << entry.dump();
    // The test goes by id and not by position, since it makes no claim about the order of the two
    // stored sessions.
    if (entry["sessionId"] == "stored-1")
      EXPECT_FALSE(entry.contains("title")) << entry.dump();
    else
      EXPECT_EQ(entry["title"], "Fix the parser");
  }
  // The cursor is read and ignored; a cwd of null counts as absent.
  EXPECT_EQ(call("session/list", json::Value{{"cwd", work_}, {"cursor", "anything"}}), listed);
  // In the positional form `cwd` comes first and the cursor second. Comparing with the whole
  // earlier reply covers `updatedAt` too, so listing must not touch the times it reports.
  EXPECT_EQ(call("session/list", json::Value::array({work_, nullptr})), listed);

  // Without a directory: open sessions (none yet) and the current directory's stored ones.
  const json::Value nothing = {{"sessions", json::Value::array()}};
  // Two sessions are stored at this point, but under work_ and not under the directory the test
  // process runs in, so all four forms give an empty list. Each value is wrapped in an optional by
  // hand so that the braced list has a single element type.
  for (const std::optional<json::Value>& params :
       {std::optional<json::Value>(), std::optional<json::Value>(json::Value::object()),
        std::optional<json::Value>(json::Value{{"cursor", "x"}}),
        std::optional<json::Value>(json::Value{{"cwd", nullptr}})}) {
    EXPECT_EQ(call("session/list", params), nothing);
  }
  // This folder is never created. Listing answers with an empty list where session/new would
  // refuse the path.
  EXPECT_EQ(call("session/list", json::Value{{"cwd", (dir_ / "empty").string()}}), nothing);

  for (const json::Value& bad : {json::Value(5), json::Value("x"), json::Value{{"cwd", 7}}}) {
    // Only the code and the prefix are checked here; the rest of the text differs with the kind of
    // bad value.
    const json::Value refused = call("session/list", bad);
    EXPECT_EQ(refused["code"], -32602) << bad.dump();
    EXPECT_TRUE(refused["message"].get<std::string>().starts_with("session/list params: ")) << refused.dump();
  }

  // An open session is listed first, once.
  const json::Value created = call("session/new", json::Value{{"cwd", work_}});
  const std::string open_id = created["sessionId"];
  const json::Value again = call("session/list", json::Value{{"cwd", work_}});
  // Three is the new session plus the two stored ones. A new session that was also counted as a
  // stored one would make it 4.
  ASSERT_EQ(again["sessions"].size(), 3u);
  EXPECT_EQ(again["sessions"][0]["sessionId"], open_id);
}

TEST_F(SessionRequests, LoadOpensAStoredSession) {
  initialize();
  store_session(work_, "stored-1");
  const std::string other = (dir_ / "other").string();
  store_session(other, "stored-elsewhere");

  EXPECT_EQ(call("session/load", std::nullopt), error(-32602, "session/load requires params"));
  EXPECT_EQ(call("session/load", json::Value{{"cwd", work_}}),
            error(-32602, "session/load params: missing field `sessionId`"));
  // A null `mcpServers` is not the same as a missing one: null is refused here, while the load
  // further down leaves the key out and succeeds.
  EXPECT_EQ(call("session/load", json::Value{{"sessionId", "stored-1"}, {"cwd", work_}, {"mcpServers", nullptr}}),
            error(-32602, "session/load params: invalid type: null, expected a sequence"));
  // This entry has the right types and passes the reading of the parameters. The blank name is
  // refused by a later check, which is why the message lacks the \"params:\" prefix.
  EXPECT_EQ(
      call("session/load",
           json::Value{
               {"sessionId", "stored-1"},
               {"cwd", work_},
               {"mcpServers",
                {{{"name", "  "}, {"command", "x"}, {"args", json::Value::array()}, {"env", json::Value::array()}}}}}),
      error(-32602, "session/load mcpServers entries require non-blank name"));
  // A refused load must not leave a half-open session behind. It also means the successful load
  // below has to read the stored transcript and cannot find an open session.
  EXPECT_FALSE(state_->registry->lookup_session("stored-1"));

  // stored-elsewhere does exist, but under another directory, and the last two ids would be path
  // steps if joined to a folder. All get the plain answer for an unknown id, so the reply does not
  // tell these cases apart.
  for (const std::string id : {"unknown", "stored-elsewhere", "..", "a/b"}) {
    EXPECT_EQ(call("session/load", json::Value{{"sessionId", id}, {"cwd", work_}}),
              error(-32602, "Session not found: " + id));
  }

  const json::Value loaded = call("session/load", json::Value{{"sessionId", "stored-1"}, {"cwd", work_}});
  EXPECT_EQ(loaded, (json::Value{{"sessionId", "stored-1"}}));
  auto session = state_->registry->lookup_session("stored-1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->cwd, work_);
  // The two entries are the prompt and the answer from store_session, in the order they were
  // appended, so index 1 is the assistant's.
  ASSERT_EQ(session->transcript_entries->size(), 2u);
  EXPECT_EQ((*session->transcript_entries)[1].entry_type(), "assistant");

  // A second load in the same process returns the open session, positional params included.
  EXPECT_EQ(call("session/load", json::Value::array({"stored-1", "", json::Value::array()})), loaded);
  // The load just above passed an empty `cwd`, which is not an absolute path, and still got the
  // session. For an open session the given directory is neither checked nor taken over.
  EXPECT_EQ(state_->registry->lookup_session("stored-1")->cwd, work_);

  // The other directory's session loads under its own directory.
  EXPECT_EQ(call("session/load", json::Value{{"sessionId", "stored-elsewhere"}, {"cwd", other}}),
            (json::Value{{"sessionId", "stored-elsewhere"}}));

  // A session made by session/new loads before its first turn.
  const std::string fresh = call("session/new", json::Value{{"cwd", work_}})["sessionId"];
  // store_session was not called for this id, so the load has to work without a stored prompt or
  // answer.
  EXPECT_EQ(call("session/load", json::Value{{"sessionId", fresh}, {"cwd", work_}}),
            (json::Value{{"sessionId", fresh}}));
}

}  // namespace
}  // namespace tavik::acp
