// Runs the model's Glob or Grep tool once over a directory and prints the result the model would
// receive: a whole command that farm-bench can time against rg.
//
//   tavik_search_run <glob|grep> <directory> '<tool input as JSON>'
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"
#include "tools-search/glob_tool.hpp"
#include "tools-search/grep_tool.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tavik_search_run <glob|grep> <directory> '<tool input as JSON>'\n";
    return 2;
  }
  const std::string which = argv[1];
  tavik::tool::SharedTool tool;
  if (which == "glob") {
    tool = std::make_shared<tavik::tools_search::GlobTool>();
  } else if (which == "grep") {
    tool = std::make_shared<tavik::tools_search::GrepTool>();
  } else {
    std::cerr << "unknown tool " << which << "; use glob or grep\n";
    return 2;
  }
  const auto input = tavik::json::Value::parse(argv[3], nullptr, false);
  if (input.is_discarded()) {
    std::cerr << "the tool input is not JSON\n";
    return 2;
  }
  tavik::async::Runtime runtime;
  tavik::tool::ToolContext context;
  context.cwd = argv[2];
  auto outcome = runtime.block_on(tavik::tool::run_found_tool(tool, input, context, nullptr));
  if (!outcome.ok()) {
    std::cerr << outcome.error().display() << "\n";
    return 1;
  }
  std::cout << outcome.value().dump() << "\n";
  return 0;
}
