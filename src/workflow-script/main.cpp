// tavik-workflow: the script host of workflow runs. tavik starts one per run (and only when a
// workflow runs, so the JavaScript engine never weighs on a session that does not use it) and
// speaks to it over standard input and output (see protocol.hpp).

#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <cstring>

#include <unistd.h>

#include "workflow-script/protocol.hpp"
#include "workflow-script/script_engine.hpp"
#include "workflow-script/stdio_link.hpp"

int main(int argc, char** argv) {
  using namespace tavik;
  namespace proto = workflow_script::protocol;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("tavik-workflow: runs one workflow script for tavik over standard input and output.");
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Few malloc arenas: each thread's arena reserves address space, which is capped once the
  // script's limits are known.
  ::mallopt(M_ARENA_MAX, 2);

  std::atomic<workflow_script::ScriptEngine*> engine{nullptr};
  std::atomic<bool> abort_early{false};
  workflow_script::StdioLink link(STDIN_FILENO, STDOUT_FILENO, [&] {
    abort_early = true;
    if (auto* e = engine.load()) e->abort();
  });

  auto start = link.receive();
  if (!start || start->value("t", std::string()) != proto::kStart) return 2;
  if (!workflow_script::init_engine()) {
    link.notify({{"t", proto::kFailed}, {"error", "the JavaScript engine could not start"}});
    return 1;
  }
  workflow_script::Limits limits;
  if (auto it = start->find("limits"); it != start->end() && it->is_object()) {
    limits.memory_bytes = it->value("memory_bytes", std::size_t{0});
    limits.run_time = std::chrono::milliseconds(it->value("run_time_ms", std::int64_t{0}));
  }
  workflow_script::ScriptEngine script(link, limits);
  workflow_script::cap_address_space(limits.memory_bytes);
  engine = &script;
  if (abort_early) script.abort();

  const std::string body = start->value("body", std::string());
  const json::Value args = start->contains("args") ? (*start)["args"] : json::Value(nullptr);
  auto result = script.run(body, args);
  if (result) {
    link.notify({{"t", proto::kDone}, {"value", std::move(*result)}});
  } else {
    link.notify({{"t", proto::kFailed}, {"error", result.error().message()}});
  }
  engine = nullptr;
  std::fflush(stdout);
  // The engine's teardown is skipped: the process ends here and the reader thread may still be
  // blocked on standard input.
  std::_Exit(0);
}
