// The cron tools against a real project folder and a session store: what each returns, and the
// refusals with their codes.
#include "tools-cron/cron_tools.hpp"

#include <gtest/gtest.h>

#include "cron/tasks.hpp"
#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tools_cron {
namespace {

using testing::TempDir;

// One World serves a whole test: contexts taken from it share the folder and the session store, so
// a job made by one call is seen by the next list or delete call.
struct World {
  TempDir dir{"cron-tools"};
  async::Runtime rt;
  std::shared_ptr<cron::SessionCronStore> store = std::make_shared<cron::SessionCronStore>();
  CronCreateTool create;
  CronListTool list;
  CronDeleteTool del;

  // Passing false leaves out only the session store; the folder is still set, so a refusal in that
  // context comes from the missing store.
  tool::ToolContext context(bool with_store = true) {
    tool::ToolContext c = tool::ToolContext{}.with_cwd(dir.path());
    if (with_store) c = std::move(c).with_cron_store(store);
    return c;
  }
  // The tool's validation and call as the engine runs them (validation before the permission
  // step, so before any rule is applied): the refusal's "code: message", or the result's JSON text.
  std::string run(const tool::Tool& t, const json::Value& input, const tool::ToolContext& c) {
    // A validation has two layers: the outer one fails when the check itself could not be
    // completed, the inner result is false when the input is refused. The text for the outer
    // failure has no code, so it cannot pass for an expected refusal.
    auto v = rt.block_on(t.validate_in_context(input, c));
    if (!v.ok()) return "validate failed";
    if (!v.value().result) return std::to_string(v.value().error_code.value_or(0)) + ": " + v.value().message.value_or("");
    // Reached only by accepted input, which is handed on unchanged, so call has to do its own
    // trimming and defaults. Its errors get the same "code: message" form, and a case need not
    // know which step refused.
    auto out = rt.block_on(t.call(input, c));
    if (!out.ok()) return std::to_string(out.error().error_code().value_or(0)) + ": " + out.error().display();
    return json::dump(out.value());
  }
};

TEST(CronTools, CreateListAndDeleteInBothStores) {
  World w;
  // The padding around the expression is accepted, and both flags are left out: the job is then
  // recurring and session-only.
  const std::string session = w.run(w.create, {{"cron", "  */5 * * * *  "}, {"prompt", "ping"}}, w.context());
  auto s = json::parse(session).value();
  // The id is made by the tool, so it is read back and spliced into the expected texts.
  const std::string sid = s["id"];
  EXPECT_EQ(s["content"], "Scheduled recurring job " + sid +
                              " (Every 5 minutes) as session-only; will disappear when this tavik process exits. Use "
                              "CronDelete to cancel sooner.");
  EXPECT_EQ(s["durable"], false);
  // The prompt is one character over the 80 that the listing shows. The text "false" is not the
  // boolean false, so the job stays recurring; the one-shot job below passes a real boolean.
  const std::string durable = w.run(w.create,
                                    {{"cron", "0 9 * * 1-5"}, {"prompt", std::string(81, 'x')}, {"durable", true},
                                     {"recurring", "false"}},
                                    w.context());
  auto d = json::parse(durable).value();
  const std::string did = d["id"];
  EXPECT_EQ(d["content"], "Scheduled recurring job " + did +
                              " (Weekdays at 9:00 AM) as durable; persisted to .tavik/scheduled_tasks.json. Auto-expires "
                              "after 7 days. Use CronDelete to cancel sooner.");
  // Exactly one task in the file also proves that the session job made before it was not written
  // there.
  EXPECT_EQ(cron::load_durable_tasks(w.dir.path()).size(), 1u);
  const std::string one_shot =
      w.run(w.create, {{"cron", "0 0 29 2 *"}, {"prompt", "leap"}, {"recurring", false}}, w.context());
  // The one-shot's text is searched rather than compared, but its id is still needed for the
  // listing below.
  const std::string oid = json::parse(one_shot).value()["id"];
  EXPECT_NE(one_shot.find("as session-only; will disappear when this tavik process exits. It will fire once then "
                          "auto-delete."),
            std::string::npos);

  auto listed = json::parse(w.run(w.list, json::Value::object(), w.context())).value();
  // The durable job comes first although it was created second; the session jobs follow in the
  // order they were made. An expression without a plain wording, such as the leap day, is shown as
  // written.
  EXPECT_EQ(listed["content"], did + " — Weekdays at 9:00 AM (recurring, durable): " + std::string(80, 'x') + "…\n" +
                                   sid + " — Every 5 minutes (recurring, session-only): ping\n" + oid +
                                   " — 0 0 29 2 * (one-shot, session-only): leap");
  // The cut to 80 characters is for the readable text only: the structured entry keeps all 81.
  EXPECT_EQ(listed["jobs"][0]["prompt"], std::string(81, 'x'));
  EXPECT_EQ(listed["jobs"][0]["agentId"], nullptr);

  // The id is trimmed before the lookup, and delete is not told which store holds the job.
  EXPECT_EQ(w.run(w.del, {{"id", " " + did + " "}}, w.context()),
            R"({"content":"Cancelled job )" + did + R"(.","id":")" + did + R"(","removed":1})");
  EXPECT_TRUE(cron::load_durable_tasks(w.dir.path()).empty());
  // The file is empty by now, so this job can only have come from the session store.
  EXPECT_EQ(w.run(w.del, {{"id", sid}}, w.context()),
            R"({"content":"Cancelled job )" + sid + R"(.","id":")" + sid + R"(","removed":1})");
}

TEST(CronTools, RefusalsAndTheirCodes) {
  World w;
  tool::ToolContext teammate = w.context();
  // Added to a context that still has its session store, so code 5 is due to the identity and not
  // to a missing store.
  teammate.teammate = tool::TeammateIdentity{"a", "t", "", {}, std::nullopt};
  const std::string team_text =
      "Cron scheduling is only supported from the main session in tavik; teammate cron routing is not available yet.";
  struct Case {
    const char* label;
    const tool::Tool& t;
    json::Value input;
    tool::ToolContext context;
    // Holds the code alone where the wording is left open, and the code with its text where both
    // are fixed.
    std::string want_prefix;
  } cases[] = {
      {"not an object", w.create, json::Value::array(), w.context(), "400: "},
      {"no cron", w.create, {{"prompt", "p"}}, w.context(), "400: "},
      {"day names", w.create, {{"cron", "0 9 * * MON"}, {"prompt", "p"}}, w.context(),
       "1: Invalid cron expression '0 9 * * MON'. Expected 5 fields: M H DoM Mon DoW."},
      {"never matches", w.create, {{"cron", "0 0 30 2 *"}, {"prompt", "p"}}, w.context(),
       "2: Cron expression '0 0 30 2 *' does not match any calendar date in the next year."},
      {"teammate", w.create, {{"cron", "* * * * *"}, {"prompt", "p"}}, teammate, "5: "},
      {"no session store", w.create, {{"cron", "* * * * *"}, {"prompt", "p"}}, w.context(false),
       "6: Session-only cron scheduling is unavailable in this runtime."},
      {"list as teammate", w.list, json::Value::object(), teammate, "1: "},
      {"blank id", w.del, {{"id", "   "}}, w.context(), "400: "},
      {"unknown id", w.del, {{"id", "deadbeef"}}, w.context(), "1: "},
  };
  // Each case is a refusal, so none leaves a job behind to upset the count of 50 below.
  for (const auto& c : cases) {
    const std::string got = w.run(c.t, c.input, c.context);
    EXPECT_EQ(got.substr(0, c.want_prefix.size()), c.want_prefix) << c.label << ": " << got;
  }
  // The table checks only the code for a teammate; here the wording is looked for inside the whole
  // answer.
  EXPECT_NE(w.run(w.create, {{"cron", "* * * * *"}, {"prompt", "p"}}, teammate).find(team_text), std::string::npos);

  // 50 tasks in the file and the session together: the 51st is refused, whichever store.
  ASSERT_TRUE(cron::update_durable_tasks(w.dir.path(), [](std::vector<cron::ScheduledTask>& t) {
                // Tasks are put in directly, without the create tool and its checks, under the
                // distinct ids f0 to f29.
                for (int i = 0; i < 30; ++i) t.push_back({"f" + std::to_string(i), "* * * * *", "p", 1, {}, true, false});
                return true;
              }).ok());
  for (int i = 0; i < 20; ++i) w.store->add("* * * * *", "p", true, 1);
  // The file alone holds 30, yet a durable job is refused: the limit counts 30 + 20 over both
  // stores.
  EXPECT_EQ(w.run(w.create, {{"cron", "* * * * *"}, {"prompt", "p"}, {"durable", true}}, w.context()).substr(0, 3),
            "3: ");
}

}  // namespace
}  // namespace tavik::tools_cron
