// What the caller of a worker sees while it runs, with the real spawner and a worker on the
// scripted model server: each file a Read, Edit or Write call names arrives as one activity line
// holding the path alone (an access word in front of it is dropped); a call that names no file
// sends nothing.
#include <gtest/gtest.h>

#include "coordinator/scripted_worker_engine.hpp"
#include "coordinator/spawner.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using namespace tavik;
namespace ts = tavik::testing;

class QuietTool final : public tool::Tool {
 public:
  explicit QuietTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string_view description() const override { return "Does nothing."; }
  std::string_view prompt() const override { return "Does nothing."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value("done");
  }

 private:
  std::string name_;
};

TEST(WorkerActivityStream, TheCallerSeesEachPathAWorkerTouches) {
  ts::ModelServer server({ts::tool_use_response("c1", "Read", {{"file_path", "/tmp/a.txt"}}),
                          ts::tool_use_response("c2", "Grep", {{"pattern", "x"}}),
                          ts::tool_use_response("c3", "Write", {{"file_path", "  writing /tmp/b.txt "}}),
                          ts::tool_use_response("c4", "Edit", {{"file_path", "   "}}),
                          ts::text_response("Looked.")});
  auto tools = std::make_shared<tool::ToolRegistry>();
  for (const char* name : {"Read", "Grep", "Write", "Edit"}) tools->add(std::make_shared<QuietTool>(name));
  auto spawner = std::make_shared<coordinator::CoordinatorSubAgentSpawner>(
      ts::scripted_worker_engine(server.base_url(), tools), coordinator::new_task_registry(), true);

  auto [progress, seen] = async::channel<tool::ToolProgressEvent>();
  tool::ToolContext parent = tool::ToolContext{}.with_progress(progress);
  tool::SubAgentRequest request;
  request.prompt = "Look around.";
  request.metadata = json::Value{{"description", "look"}, {"agent_id", "w1"}};

  async::Runtime rt;
  const auto result = rt.block_on(spawner->run_with_context(std::move(request), parent));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->final_text, "Looked.");

  std::vector<std::string> shown;
  while (auto event = seen.try_recv()) {
    if (event->kind != "sub_agent_activity") continue;
    ASSERT_TRUE(event->data && event->data->is_object());
    shown.push_back(event->text.value_or("") + " = " + json::dump((*event->data)["activity_lines"]));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{R"(/tmp/a.txt = ["/tmp/a.txt"])", R"(/tmp/b.txt = ["/tmp/b.txt"])"}));
}

}  // namespace
