// The interface's commands and dialogs, timed on the paths the running program takes: /context's
// report over 2,000 rows holding large tool results (text, dialog and its first draw), the
// frame that first shows a permission question over a 10,000-entry transcript, the rewind list
// over 200 prompts in 5,000 rows, the resume list over 1,000 sessions stored on disk, and what a
// keystroke in the composer costs to match against the command list and to keep the command
// list under the composer in step.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "permissions/permission.hpp"
#include "session/paths.hpp"
#include "session/session_registry.hpp"
#include "session/transcript_file.hpp"
#include "term/buffer.hpp"
#include "tui/input/composer_view.hpp"
#include "tui/input/context_dialog.hpp"
#include "tui/input/permission_answer.hpp"
#include "tui/input/rewind_dialog.hpp"
#include "tui/input/resume_dialog.hpp"
#include "tui/input/slash_picker.hpp"
#include "tui/runner/context_report.hpp"
#include "tui/runner/draw.hpp"
#include "tui/runner/rewind.hpp"
#include "tui/runner/slash_catalogue.hpp"
#include "tui/state/stream.hpp"

namespace {

using namespace tavik;
using namespace tavik::tui;

constexpr std::uint16_t kW = 160, kH = 50;

protocol::Message user(int i) {
  protocol::UserMessage u;
  u.uuid = "u" + std::to_string(i);
  u.message.content.push_back(protocol::UserTextBlock{"please look at file number " + std::to_string(i)});
  return u;
}

// A finished tool call: a shell command with `result_bytes` of output, or an edit of a file.
protocol::Message tool_call(int i, std::size_t result_bytes, bool edit) {
  const std::string id = std::to_string(i);
  protocol::AssistantMessage a;
  a.uuid = "t" + id;
  protocol::AssistantToolUseBlock b;
  b.id = "call" + id;
  b.status = protocol::ToolCallStatus::Completed;
  if (edit) {
    const std::string path = "/work/src/file" + std::to_string(i % 40) + ".cpp";
    b.name = "Edit";
    b.input = json::Value{{"file_path", path}, {"old_string", "return 1;"}, {"new_string", "return " + id + ";"}};
    b.tool_call_content = std::vector<protocol::ToolCallContent>{
        protocol::DiffContent{path, "int f() {\n  return 1;\n}\n", "int f() {\n  return " + id + ";\n}\n"}};
  } else {
    std::string output;
    while (output.size() < result_bytes) output += "line of build output " + std::to_string(output.size()) + "\n";
    b.name = "Bash";
    b.input = json::Value{{"command", "make -C build " + id}};
    b.tool_call_content = std::vector<protocol::ToolCallContent>{
        protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(output))}};
  }
  a.message.content.push_back(std::move(b));
  return a;
}

protocol::Message answer(int i) {
  protocol::AssistantMessage a;
  a.uuid = "a" + std::to_string(i);
  a.message.content.push_back(protocol::AssistantTextBlock{"Looked at it.\nThe build has **" + std::to_string(i) +
                                                           "** warnings and one `error` that matters here."});
  return a;
}

// /context: the report over 2,000 rows, every fourth a shell call with state.range(0) bytes of
// output, then the dialog opened on it and drawn once at 160x50.
void BM_ContextReport(benchmark::State& state) {
  const auto result_bytes = static_cast<std::size_t>(state.range(0));
  std::vector<protocol::Message> rows;
  for (int i = 0; i < 2000; ++i)
    rows.push_back(i % 4 == 0 ? user(i) : i % 4 == 2 ? tool_call(i, result_bytes, false) : answer(i));
  runner::ContextReportInputs in;
  in.model = "gpt-x";
  in.provider = "openai";
  in.window = 400'000;
  in.threshold = 360'000;
  in.used = 120'000;
  in.used_source = "server";
  in.rows = &rows;
  for (int i = 0; i < 40; ++i) in.sources.builtin_tools.push_back({"Tool" + std::to_string(i), 900});
  term::Buffer buffer(term::Rect{0, 0, kW, kH});
  std::size_t report_bytes = 0;
  for (auto _ : state) {
    input::ContextDialog dialog = input::open_context_dialog(runner::context_report(in));
    buffer.reset_area(buffer.area());
    input::render_context_dialog(dialog, buffer, buffer.area());
    report_bytes = dialog.report.size();
    benchmark::DoNotOptimize(dialog.viewport_height);
  }
  state.counters["report_bytes"] = double(report_bytes);
}
BENCHMARK(BM_ContextReport)->Arg(4 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

// The permission question arriving over a long session: the modal built from the request and the
// frame that shows it, over 10,000 transcript entries (render cache warm).
void BM_PermissionModalOpen(benchmark::State& state) {
  App app;
  app.cwd = "/work";
  app.model = "gpt-x";
  app.provider = "openai";
  for (int i = 0; i < 10'000; ++i)
    state::push_entry(app.transcript, i % 3 == 0 ? user(i) : i % 3 == 1 ? answer(i) : tool_call(i, 200, false));
  runner::DrawMemory memory;
  runner::FrameInputs in;
  in.memory = &memory;
  in.now_ms = 1'000'000;
  in.screen_rows = kH;
  term::Buffer buffer(term::Rect{0, 0, kW, kH});
  auto draw = [&] {
    buffer.reset_area(buffer.area());
    term::Frame frame(buffer, buffer.area(), 0);
    runner::draw_frame(frame, app, in);
    benchmark::DoNotOptimize(frame.cursor_position());
  };
  draw();  // warms the transcript's render cache
  permissions::ClientPermissionRequest request;
  request.session_id = "s1";
  request.tool_call_id = "call-open";
  request.tool_name = "Bash";
  request.options = permissions::permission_options_for({"allow_once", "allow_always", "reject_once"});
  request.tool_input = json::Value{{"command", "rm -rf build && cmake --preset dev && cmake --build --preset dev -j 4"},
                                   {"description", "Rebuild from scratch"}};
  for (auto _ : state) {
    PermissionModal modal;
    modal.request = request;
    modal.view = input::modal_for(modal.request);
    app.permission_modal = std::move(modal);
    draw();
    state.PauseTiming();
    app.permission_modal.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PermissionModalOpen)->Unit(benchmark::kMicrosecond);

// /rewind without a file history: 200 prompts in 5,000 rows, each item's change estimate read
// from the edits that follow it.
void BM_RewindDialogOpen(benchmark::State& state) {
  std::vector<protocol::Message> rows;
  for (int i = 0; i < 5000; ++i) {
    rows.push_back(i % 25 == 0  ? user(i)
                   : i % 5 == 0 ? tool_call(i, 0, true)
                   : i % 5 == 1 ? tool_call(i, 400, false)
                                : answer(i));
  }
  std::size_t items = 0;
  for (auto _ : state) {
    input::RewindDialogState dialog = runner::open_rewind_dialog(rows, std::nullopt);
    items = dialog.items.size();
    benchmark::DoNotOptimize(dialog);
  }
  state.counters["prompts"] = double(items);
}
BENCHMARK(BM_RewindDialogOpen)->Unit(benchmark::kMillisecond);

// /resume: the list over 1,000 sessions of the project stored on disk, state.range(0) entries
// each (a short session, and a long one whose transcript is about 50 KiB). Every session is
// untitled, so each label comes from the first prompt of its transcript.
void BM_ResumeDialogOpen(benchmark::State& state) {
  const auto entries = static_cast<int>(state.range(0));
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "tavik-bench-resume";
  std::filesystem::remove_all(root);
  const std::string cwd = "/work/project";
  const std::string filler(500, 'x');
  std::optional<std::string> parent;
  for (int e = 0; e < entries; ++e) {
    const bool is_user = e % 2 == 0;
    json::Value body = {
        {"message",
         {{"role", is_user ? "user" : "assistant"},
          {"content", {{{"type", "text"}, {"text", "message " + std::to_string(e) + (e > 0 ? filler : "")}}}}}}};
    auto entry = session::TranscriptEntry::make(is_user ? "user" : "assistant", std::move(body));
    entry.parent_uuid = parent;
    auto written = session::append_transcript_entry(root, cwd, "session-0", std::move(entry));
    if (!written) {
      state.SkipWithError(written.error().message().c_str());
      return;
    }
    parent = written->uuid;
  }
  const std::filesystem::path first = session::transcript_path(root, cwd, "session-0");
  for (int s = 1; s < 1000; ++s)
    std::filesystem::copy_file(first, session::transcript_path(root, cwd, "session-" + std::to_string(s)));
  session::SessionRegistry registry;
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  term::Buffer buffer(term::Rect{0, 0, kW, kH});
  std::size_t rows = 0;
  for (auto _ : state) {
    input::ResumeDialogState dialog = input::load_resume_dialog(registry, root, cwd, "", now_ms);
    buffer.reset_area(buffer.area());
    input::render_resume_dialog(dialog, buffer, buffer.area());
    rows = dialog.rows.size();
  }
  state.counters["sessions"] = double(rows);
  state.counters["file_bytes"] = double(std::filesystem::file_size(first));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ResumeDialogOpen)->Arg(6)->Arg(100)->Unit(benchmark::kMillisecond);

// The interface's catalogue and 200 project skills, as a session with many skills has it.
std::vector<protocol::SlashCommand> catalogue_with_skills() {
  std::vector<protocol::SlashCommand> list = runner::interface_catalogue();
  std::vector<skills::SkillEntry> skills;
  for (int i = 0; i < 200; ++i) {
    skills::SkillEntry e;
    e.name = "skill-" + std::to_string(i);
    e.description = "A project skill";
    e.argument_hint = "<target>";
    skills.push_back(std::move(e));
  }
  runner::add_skill_commands(list, skills);
  return list;
}

// One keystroke in the composer: the slash command under the cursor found and its argument hint
// looked up in the command list (the interface's catalogue and 200 skills), for every prefix of
// a typed command line.
void BM_CommandMatch(benchmark::State& state) {
  const std::vector<protocol::SlashCommand> list = catalogue_with_skills();
  const std::string typed = "/provider add openai sk-0123456789";
  std::size_t hints = 0;
  for (auto _ : state) {
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      const std::string_view text(typed.data(), n);
      benchmark::DoNotOptimize(input::find_slash_command(text));
      if (runner::argument_hint(list, text)) ++hints;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(typed.size()));
  state.counters["commands"] = double(list.size());
  benchmark::DoNotOptimize(hints);
}
BENCHMARK(BM_CommandMatch)->Unit(benchmark::kMicrosecond);

// The command list under the composer kept in step with each keystroke of "/context" and then of
// a provider command (the catalogue and 200 skills; the provider list comes from a stand-in).
void BM_SlashPickerSync(benchmark::State& state) {
  const std::vector<protocol::SlashCommand> list = catalogue_with_skills();
  const std::vector<std::string> typed = {"/context", "/provider use work"};
  std::size_t keystrokes = 0;
  for (auto _ : state) {
    for (const auto& line : typed) {
      std::optional<input::SlashPicker> picker;
      std::optional<std::string> dismissed;
      for (std::size_t n = 1; n <= line.size(); ++n) {
        input::SlashSyncInput in;
        in.text = std::string_view(line.data(), n);
        in.catalogue = &list;
        in.providers = [] { return std::vector<std::string>{"work", "home"}; };
        benchmark::DoNotOptimize(input::sync_slash_picker(picker, dismissed, in));
        ++keystrokes;
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(keystrokes));
  state.counters["commands"] = double(list.size());
}
BENCHMARK(BM_SlashPickerSync)->Unit(benchmark::kMicrosecond);

}  // namespace
