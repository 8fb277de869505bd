// Built-in tools: the input-schema check every call runs, the Read tool's line window over a
// large file, and Edit's replacement on a large text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/text/text.hpp"
#include "tool/schema.hpp"
#include "tools-core/edit_tool.hpp"
#include "tools-core/read_tool.hpp"

namespace {

namespace tool = tavik::tool;
namespace json = tavik::json;
namespace read = tavik::tools_core::read;

void BM_SchemaCheck(benchmark::State& state) {
  tavik::tools_core::EditTool edit;
  const json::Value schema = edit.input_schema();
  const json::Value input = {{"file_path", "/home/u/project/src/main.cpp"},
                             {"old_string", std::string(400, 'x')},
                             {"new_string", std::string(400, 'y')},
                             {"replace_all", false}};
  for (auto _ : state) benchmark::DoNotOptimize(tool::validate_against_schema("Edit", schema, input));
}
BENCHMARK(BM_SchemaCheck);

// A 250 000-line source file: split into lines, then the default 200-line window rendered.
void BM_ReadWindow(benchmark::State& state) {
  std::string file;
  for (int i = 0; i < 250000; ++i)
    file += "    int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  for (auto _ : state) {
    auto lines = tavik::text::split_lines(file);
    std::vector<std::string_view> window(lines.begin() + 1000, lines.begin() + 1200);
    benchmark::DoNotOptimize(read::render_line_window(window, 1001));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ReadWindow)->Unit(benchmark::kMillisecond);

// Line-ending normalisation of a 10 MB CRLF text, as Edit does to its strings on CRLF files.
void BM_NormalizeLineEndings(benchmark::State& state) {
  std::string text;
  while (text.size() < (10u << 20)) text += "a line of text that ends the Windows way\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavik::tools_core::normalize_line_endings(text, tavik::tools_core::LineEnding::CrLf));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormalizeLineEndings)->Unit(benchmark::kMillisecond);

}  // namespace
