#include "tui/input/agents_dialog.hpp"

#include "tui/input/external_editor.hpp"

#include <algorithm>

#include "agents/catalogue.hpp"
#include "agents/validation.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/wrap.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

using agents::AgentLocation;
using agents::AgentRecord;
using agents::MenuAction;
using agents::WizardStep;
using Kind = agents::AgentsScreen::Kind;
using K = term::KeyCode;

// The plain grey of the terminal's palette (SGR 37): the dialog's notes, paths and hints.
term::Style gray() { return term::Style{}.set_fg(term::Color(term::Color::Kind::Gray)); }
// Darker (SGR 90), for the one hint that stands back further: cancelling a generation.
term::Style dark_gray() { return term::Style{}.set_fg(term::Color(term::Color::Kind::DarkGray)); }
term::Style bold() { return term::Style{}.add_modifier(term::Modifier::Bold); }
term::Style red() { return term::Style{}.set_fg(term::Color(term::Color::Kind::Red)); }
term::Style yellow() { return term::Style{}.set_fg(term::Color(term::Color::Kind::Yellow)); }
term::Style chosen() {
  return term::Style{}.set_fg(term::Color(term::Color::Kind::Cyan)).add_modifier(term::Modifier::Bold);
}

std::string cut(std::string_view text, std::size_t width) {
  return screen::text_width::truncate_with_ellipsis(text, width);
}

// A text that may hold line breaks, on one row: each break stands as a space. Cutting alone would
// drop the breaks and glue the last word of one line to the first of the next.
std::string one_row(std::string_view text) {
  std::string out;
  for (std::string_view line : text::split_lines(text)) {
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

// The body's lines and the line of the highlighted row, which the drawing keeps in view.
struct Body {
  std::vector<term::Line>& lines;
  std::optional<std::size_t> focus;

  void push(term::Line line) { lines.push_back(std::move(line)); }
  void emplace(std::string text) { lines.emplace_back(std::move(text)); }
  void option(bool selected, std::string_view label, std::size_t width) {
    if (selected) focus = lines.size();
    lines.push_back(term::Line::styled(cut(std::string(selected ? "> " : "  ") + std::string(label), width),
                                       selected ? chosen() : term::Style{}));
  }
};

void set_error(AgentsDialog& d, std::string text) { d.status = AgentsStatus{true, std::move(text)}; }
void set_info(AgentsDialog& d, std::string text) { d.status = AgentsStatus{false, std::move(text)}; }

bool same_agent(const AgentRecord& a, const AgentRecord& b) {
  return a.agent_type == b.agent_type && a.source == b.source;
}

bool editable_location(const AgentRecord& agent) {
  const auto* file = std::get_if<agents::FileSource>(&agent.source);
  return file != nullptr &&
         (file->location == AgentLocation::UserSettings || file->location == AgentLocation::ProjectSettings ||
          file->location == AgentLocation::LocalSettings);
}

std::string display_path(const AgentsDialog& d, const AgentRecord& agent) {
  return agents::agent_source_label(d.paths, agent);
}

void load_rows(AgentsDialog& d) {
  // Taken before the files are read: a file written while they are read shows at the next pass.
  d.folders_stamp = agents::agent_folders_stamp(d.project_dir, d.config_dir, d.plugins);
  const agents::AgentRegistry registry = agents::load_agent_definitions(d.project_dir, d.config_dir, d.plugins);
  d.rows.clear();
  for (const agents::AgentDefinition& definition : registry.enabled())
    d.rows.push_back(agents::agent_record_of(definition));
  d.load_problems.clear();
  for (const agents::AgentFileProblem& problem : registry.problems()) d.load_problems.push_back(problem.message);
}

// A text longer than the dialog is wide, over as many rows as it takes: a cut would hide the
// part that says what to change.
void wrapped(Body& out, std::string_view text, std::size_t width, term::Style style) {
  const std::uint16_t columns = static_cast<std::uint16_t>(std::clamp<std::size_t>(width, 1, 0xFFFF));
  const term::Line line = term::Line::styled(std::string(text), style);
  const term::LineClusters clusters(line.spans);
  for (const auto& row : term::wrap_line(clusters, columns)) {
    std::string piece;
    for (const std::uint32_t i : row) piece += clusters.symbol(clusters.clusters[i]);
    out.push(term::Line::styled(std::move(piece), style));
  }
}

// ---- The wizard ----------------------------------------------------------------------------

std::vector<std::string> wizard_tool_entries(const std::vector<std::string>& tool_names) {
  std::vector<std::string> entries;
  for (const std::string& name : tool_names) {
    if (name != "Agent") entries.push_back(name);
  }
  return entries;
}

// Loads the current step's input from what the wizard holds, so a step always shows its stored
// value and the cursor sits on the stored choice.
void sync_wizard_step(AgentWizardUi& w) {
  const agents::AgentWizardState& c = w.core;
  switch (c.step) {
    case WizardStep::Location:
      w.list_cursor = c.location == AgentLocation::UserSettings ? 1 : 0;
      break;
    case WizardStep::Method:
      w.list_cursor = c.manual.value_or(true) ? 1 : 0;
      break;
    case WizardStep::Generate:
      w.generating = false;
      break;
    case WizardStep::Type:
      w.text = c.agent_type.value_or("");
      break;
    case WizardStep::Prompt:
      w.text = c.system_prompt.value_or("");
      break;
    case WizardStep::Description:
      w.text = c.description.value_or("");
      break;
    case WizardStep::Tools:
      w.tools = agents::ToolSelection(w.tool_entries, c.tools);
      w.tools_cursor = 0;
      break;
    case WizardStep::Model: {
      const std::string current = c.model.value_or("inherit");
      w.model_options = agents::agent_wizard::model_option_items(agents::agent_wizard::known_model_rows(), current);
      w.model_cursor = 0;
      for (std::size_t i = 0; i < w.model_options.size(); ++i) {
        if (w.model_options[i].value == current) {
          w.model_cursor = i;
          break;
        }
      }
      break;
    }
    case WizardStep::Color:
      w.color_cursor = 0;
      for (std::size_t i = 1; i <= std::size(agents::kAgentColors); ++i) {
        if (c.color == agents::color_picker::color_at(i)) w.color_cursor = i;
      }
      break;
    case WizardStep::Memory: {
      const auto options = agents::agent_wizard::memory_options(c);
      w.list_cursor = 0;
      for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].value == c.memory) w.list_cursor = i;
      }
      break;
    }
    case WizardStep::Confirm:
      break;
  }
}

AgentWizardUi new_wizard(const std::vector<std::string>& tool_names) {
  AgentWizardUi w;
  w.tool_entries = wizard_tool_entries(tool_names);
  w.tools = agents::ToolSelection(w.tool_entries, std::nullopt);
  w.model_options = agents::agent_wizard::known_model_rows();
  sync_wizard_step(w);
  return w;
}

void answer(AgentWizardUi& w, const agents::WizardMessage& message) {
  w.core = agents::agent_wizard::update(w.core, message);
  sync_wizard_step(w);
}

void open_wizard(AgentsDialog& d) {
  d.status.reset();
  d.screen = agents::agents_screen::update(d.screen, agents::ScreenCreate{});
  d.wizard = new_wizard(d.tool_names);
}

void close_wizard(AgentsDialog& d) {
  d.wizard.reset();
  d.screen = agents::agents_screen::update(d.screen, agents::ScreenWizardClosed{});
}

void save_wizard(AgentsDialog& d) {
  AgentWizardUi& w = *d.wizard;
  const agents::AgentWizardState& c = w.core;
  if (!c.location) return set_error(d, "Wizard location is missing.");
  if (!c.agent_type) return set_error(d, "Wizard agent type is missing.");
  if (!c.description) return set_error(d, "Wizard description is missing.");
  if (!c.system_prompt) return set_error(d, "Wizard system prompt is missing.");
  std::optional<std::vector<std::string>> tools = c.tools;
  if (tools && tools->size() == 1 && tools->front() == "*") tools.reset();

  std::vector<std::string> unavailable;
  if (tools) {
    for (const std::string& t : *tools) {
      if (std::find(d.tool_names.begin(), d.tool_names.end(), t) == d.tool_names.end()) unavailable.push_back(t);
    }
  }
  std::vector<agents::ExistingAgent> existing;
  for (const AgentRecord& row : d.rows) existing.push_back({row.agent_type, row.source});
  const agents::AgentValidation verdict = agents::validate_agent_wizard(
      {*c.agent_type, *c.description, *c.system_prompt, tools, agents::FileSource{*c.location}}, existing, unavailable);
  if (!verdict.is_valid()) return set_error(d, verdict.errors.front());

  const std::string file = agents::write_agent_definition(*c.agent_type, *c.description, tools, *c.system_prompt,
                                                          c.color, c.model, c.memory, std::nullopt);
  Result<std::string> saved = agents::save_agent_file(d.paths, *c.location, *c.agent_type, file);
  if (!saved.ok()) return set_error(d, "Save failed: " + saved.error().message());
  set_info(d, "Saved " + *saved);
  d.select_name = *c.agent_type;
  d.create_chosen = false;
  d.wizard.reset();
  d.screen = agents::agents_screen::update(d.screen, agents::ScreenSaved{});
  reload_agents_dialog(d);
}

void type_into(std::string& line, const term::KeyEvent& key) {
  if (key.code == K::Backspace) {
    if (line.empty()) return;
    line.erase(text::prev_char_boundary(line, line.size()));
  } else if (key.code == K::Char) {
    text::append_utf8(line, key.ch);
  }
}

// The status line is left as it stands when the wizard changes step: what it reports (a missing
// description, a refused save) stays in view while the user goes back to mend it.
AgentsFollowUp wizard_key(AgentsDialog& d, const term::KeyEvent& key) {
  if (!d.wizard) d.wizard = new_wizard(d.tool_names);
  AgentWizardUi& w = *d.wizard;
  const WizardStep step = w.core.step;
  if (key.code == K::Esc) {
    if (step == WizardStep::Generate && w.generating) {
      w.generating = false;
      set_error(d, "Generation cancelled.");
    } else if (step == WizardStep::Location) {
      close_wizard(d);
    } else {
      answer(w, agents::WizardBack{});
    }
    return {};
  }
  const auto move = [&](std::size_t& cursor, std::size_t last) {
    if (key.code == K::Up && cursor > 0) --cursor;
    if (key.code == K::Down && cursor < last) ++cursor;
  };
  switch (step) {
    case WizardStep::Location: {
      const auto options = agents::agent_wizard::location_options();
      move(w.list_cursor, options.size() - 1);
      if (key.code == K::Enter)
        answer(w, agents::WizardLocation{options[std::min(w.list_cursor, options.size() - 1)].value});
      break;
    }
    case WizardStep::Method: {
      const auto options = agents::agent_wizard::method_options();
      move(w.list_cursor, options.size() - 1);
      if (key.code == K::Enter)
        answer(w, agents::WizardMethod{options[std::min(w.list_cursor, options.size() - 1)].value});
      break;
    }
    case WizardStep::Memory: {
      const auto options = agents::agent_wizard::memory_options(w.core);
      move(w.list_cursor, options.size() - 1);
      if (key.code == K::Enter)
        answer(w, agents::WizardMemory{options[std::min(w.list_cursor, options.size() - 1)].value});
      break;
    }
    case WizardStep::Generate: {
      if (w.generating) break;
      if (key.code != K::Enter) {
        type_into(w.generation_request, key);
        break;
      }
      const std::string_view request = text::trim(w.generation_request);
      if (request.empty()) {
        set_error(d, "Please describe what the agent should do.");
        break;
      }
      w.generating = true;
      d.status.reset();
      // Every name a file already holds is taken, a disabled agent's too: saving under it would fail.
      const agents::AgentRegistry registry = agents::load_agent_definitions(d.project_dir, d.config_dir, d.plugins);
      const std::vector<std::string>& names = registry.names();
      return {AgentsFollowUp::Kind::StartGeneration, agents::build_agent_generation_prompt(request, names, true), {}};
    }
    case WizardStep::Type:
    case WizardStep::Prompt:
    case WizardStep::Description:
      if (key.code != K::Enter) {
        type_into(w.text, key);
      } else if (step == WizardStep::Type) {
        answer(w, agents::WizardType{w.text});
      } else if (step == WizardStep::Prompt) {
        answer(w, agents::WizardPrompt{w.text});
      } else {
        answer(w, agents::WizardDescription{w.text});
      }
      break;
    case WizardStep::Tools: {
      move(w.tools_cursor, w.tool_entries.size());
      if (key.code == K::Char && key.ch == U' ') {
        if (w.tools_cursor == 0) {
          w.tools.toggle_all();
        } else {
          w.tools.toggle(w.tool_entries[w.tools_cursor - 1]);
        }
      } else if (key.code == K::Char && (key.ch == U'a' || key.ch == U'A')) {
        w.tools.toggle_all();
      } else if (key.code == K::Enter) {
        std::optional<std::vector<std::string>> selected = w.tools.selected_tools();
        // With nothing offered there is nothing to pick, and an empty list is refused (it would
        // read back as every tool): answering it would hold the wizard on this step for good.
        // The agent gets the session's tools instead.
        if (!selected || w.tool_entries.empty()) selected = std::vector<std::string>{"*"};
        w.core = agents::agent_wizard::update(w.core, agents::WizardTools{std::move(selected)});
        // A refused choice stays ticked as it was, to be mended rather than started over.
        if (w.core.step != WizardStep::Tools) sync_wizard_step(w);
      }
      break;
    }
    case WizardStep::Model: {
      if (!w.model_options.empty()) move(w.model_cursor, w.model_options.size() - 1);
      if (key.code == K::Enter) {
        std::optional<std::string> model = agents::agent_wizard::model_at(w.model_options, w.model_cursor);
        if (model == "inherit") model.reset();
        answer(w, agents::WizardModel{model});
      }
      break;
    }
    case WizardStep::Color:
      move(w.color_cursor, std::size(agents::kAgentColors));
      if (key.code == K::Enter) answer(w, agents::WizardColor{agents::color_picker::color_at(w.color_cursor)});
      break;
    case WizardStep::Confirm:
      if (key.code == K::Enter) save_wizard(d);
      break;
  }
  return {};
}

// ---- The manager's views ---------------------------------------------------------------------

void delete_agent(AgentsDialog& d) {
  const AgentRecord& agent = *d.screen.agent;
  if (std::holds_alternative<agents::BuiltInSource>(agent.source)) {
    return set_error(d, "Delete failed: built-in agent cannot be deleted");
  }
  Result<std::string> deleted = agents::delete_agent_file(d.paths, agent);
  if (!deleted.ok()) return set_error(d, "Delete failed: " + deleted.error().message());
  set_info(d, "Deleted " + *deleted);
  d.screen = agents::agents_screen::update(d.screen, agents::ScreenDeleted{});
  reload_agents_dialog(d);
}

AgentsFollowUp list_key(AgentsDialog& d, const term::KeyEvent& key) {
  switch (key.code) {
    case K::Up:
    case K::Down:
      d.list = d.list.move_highlight(key.code == K::Up);
      d.create_chosen = d.list.create_highlighted;
      break;
    case K::Enter: {
      auto outcome = d.list.handle_key(agents::ListKey::Enter);
      if (std::holds_alternative<agents::AgentListState::Create>(outcome)) {
        open_wizard(d);
      } else if (auto* selected = std::get_if<agents::AgentListState::Selected>(&outcome)) {
        d.status.reset();
        d.screen = agents::agents_screen::update(d.screen, agents::ScreenOpen{selected->agent});
        d.menu_cursor = 0;
      }
      break;
    }
    case K::Char:
      if (key.ch == U'c' || key.ch == U'C') open_wizard(d);
      break;
    case K::Esc:
      return {AgentsFollowUp::Kind::Close, {}, {}};
    default:
      break;
  }
  return {};
}

AgentsFollowUp menu_key(AgentsDialog& d, const term::KeyEvent& key) {
  const std::vector<MenuAction> actions = agent_menu_actions(*d.screen.agent);
  const std::size_t n = actions.size();
  switch (key.code) {
    case K::Up:
      d.menu_cursor = d.menu_cursor == 0 ? n - 1 : d.menu_cursor - 1;
      break;
    case K::Down:
      d.menu_cursor = (d.menu_cursor + 1) % n;
      break;
    case K::Enter: {
      d.status.reset();
      const MenuAction action = d.menu_cursor < n ? actions[d.menu_cursor] : MenuAction::Back;
      d.screen = agents::agents_screen::update(d.screen, agents::ScreenAction{action});
      d.field_edit.reset();
      if (d.screen.kind == Kind::Edit && d.screen.agent) {
        d.editor = agents::AgentEditState::of(*d.screen.agent);
      } else {
        d.editor.reset();
      }
      d.menu_cursor = 0;
      break;
    }
    case K::Esc:
      d.screen = agents::agents_screen::update(d.screen, agents::ScreenBack{});
      d.menu_cursor = 0;
      break;
    default:
      break;
  }
  return {};
}

// ---- The edit view's structured edits ------------------------------------------------------

using Field = AgentFieldEdit::Field;

design_system::OptionMap option_rows(std::vector<design_system::SelectOption> rows, std::optional<std::string> focus) {
  // Every row is listed; the body scrolls to keep the focused one in view.
  return design_system::OptionMap::build(std::nullopt, std::move(rows), std::move(focus), std::nullopt);
}

AgentFieldEdit tools_edit(const AgentsDialog& d, const AgentRecord& agent) {
  AgentFieldEdit e;
  e.field = Field::Tools;
  const std::vector<std::string> offered = wizard_tool_entries(d.tool_names);
  e.tools = agents::ToolSelection(offered, agent.tools);
  if (agent.tools) {
    for (const std::string& name : *agent.tools) {
      if (name != "*" && std::find(offered.begin(), offered.end(), name) == offered.end()) e.kept_tools.push_back(name);
    }
  }
  std::vector<design_system::SelectOption> rows{{"All tools", "", std::nullopt}};
  for (const std::string& name : offered) rows.push_back({name, name, std::nullopt});
  e.rows = option_rows(std::move(rows), std::nullopt);
  return e;
}

AgentFieldEdit model_edit(const AgentRecord& agent) {
  AgentFieldEdit e;
  e.field = Field::Model;
  std::vector<design_system::SelectOption> rows;
  for (const agents::ModelChoice& m :
       agents::agent_wizard::model_option_items(agents::agent_wizard::known_model_rows(), agent.model)) {
    rows.push_back({m.label + " - " + m.hint, m.value, std::nullopt});
  }
  e.rows = option_rows(std::move(rows), agent.model.value_or("inherit"));
  return e;
}

AgentFieldEdit color_edit(const AgentRecord& agent) {
  AgentFieldEdit e;
  e.field = Field::Color;
  std::vector<design_system::SelectOption> rows;
  // A colour of the file's own that the list lacks stays choosable, so Enter keeps it.
  const bool listed = !agent.color || std::find(std::begin(agents::kAgentColors), std::end(agents::kAgentColors),
                                                *agent.color) != std::end(agents::kAgentColors);
  if (!listed) rows.push_back({*agent.color + " (current)", *agent.color, std::nullopt});
  rows.push_back({"automatic", "", std::nullopt});
  for (std::string_view color : agents::kAgentColors) rows.push_back({std::string(color), std::string(color), std::nullopt});
  e.rows = option_rows(std::move(rows), agent.color.value_or(""));
  return e;
}

// The front-matter key and value a field edit writes; an error text when it cannot be written.
struct FieldValue {
  std::string key;
  std::optional<std::string> value;  // absent: the line goes (all tools, inherit, automatic)
  std::optional<std::string> refused;
};

FieldValue field_value(const AgentFieldEdit& e) {
  switch (e.field) {
    case Field::Tools: {
      const std::optional<std::vector<std::string>> picked = e.tools.selected_tools();  // absent: all offered
      if (!picked && e.kept_tools.empty()) return {"tools", std::nullopt, std::nullopt};
      std::vector<std::string> names = picked ? *picked : e.tools.offered();
      std::sort(names.begin(), names.end());
      // An empty tools line reads back as every tool, so "none" cannot be written.
      if (names.empty() && e.kept_tools.empty()) {
        return {"tools", std::nullopt, "Select at least one tool, or press `a` for all of them."};
      }
      names.insert(names.end(), e.kept_tools.begin(), e.kept_tools.end());
      return {"tools", text::join(names, ", "), std::nullopt};
    }
    case Field::Model: {
      const design_system::SelectOption* chosen = e.rows.accepted_option();
      if (!chosen || chosen->value == "inherit") return {"model", std::nullopt, std::nullopt};
      return {"model", chosen->value, std::nullopt};
    }
    case Field::Color: {
      const design_system::SelectOption* chosen = e.rows.accepted_option();
      if (!chosen || chosen->value.empty()) return {"color", std::nullopt, std::nullopt};
      return {"color", chosen->value, std::nullopt};
    }
  }
  return {"tools", std::nullopt, std::nullopt};
}

void save_field_edit(AgentsDialog& d) {
  const FieldValue v = field_value(*d.field_edit);
  if (v.refused) return set_error(d, *v.refused);
  Result<std::string> saved = agents::update_agent_file_field(d.paths, d.editor->agent, v.key, v.value);
  if (!saved.ok()) return set_error(d, "Save failed: " + saved.error().message());
  set_info(d, "Saved " + *saved);
  d.field_edit.reset();
  // The edit view shows the file as it is now.
  reload_agents_dialog(d);
}

AgentsFollowUp field_edit_key(AgentsDialog& d, const term::KeyEvent& key) {
  namespace act = design_system::select_action;
  AgentFieldEdit& e = *d.field_edit;
  switch (key.code) {
    case K::Up:
      e.rows.apply(act::FocusPreviousOption{});
      break;
    case K::Down:
      e.rows.apply(act::FocusNextOption{});
      break;
    case K::PageUp:
      e.rows.apply(act::FocusPreviousPage{});
      break;
    case K::PageDown:
      e.rows.apply(act::FocusNextPage{});
      break;
    case K::Enter:
      save_field_edit(d);
      break;
    case K::Esc:
      d.field_edit.reset();
      d.status.reset();
      break;
    case K::Char:
      if (e.field != Field::Tools) break;
      if (key.ch == U'a' || key.ch == U'A') {
        e.tools.toggle_all();
      } else if (key.ch == U' ' && e.rows.focused_value()) {
        const std::string& focused = *e.rows.focused_value();
        if (focused.empty()) {
          e.tools.toggle_all();
        } else {
          e.tools.toggle(focused);
        }
      }
      break;
    default:
      break;
  }
  return {};
}

AgentsFollowUp edit_key(AgentsDialog& d, const term::KeyEvent& key) {
  if (!d.editor) {
    // Entered without its state: the key only prepares it.
    if (d.screen.agent) {
      d.editor = agents::AgentEditState::of(*d.screen.agent);
    } else {
      d.screen = agents::AgentsScreen::list();
    }
    return {};
  }
  if (d.field_edit) return field_edit_key(d, key);
  auto back = [&d] {
    d.editor.reset();
    d.field_edit.reset();
    d.screen = agents::agents_screen::update(d.screen, agents::ScreenEditClosed{});
  };
  constexpr std::size_t kLast = std::size(kAgentEditOptions) - 1;
  switch (key.code) {
    case K::Up:
      if (d.editor->highlighted > 0) --d.editor->highlighted;
      break;
    case K::Down:
      if (d.editor->highlighted < kLast) ++d.editor->highlighted;
      break;
    case K::Enter:
      switch (d.editor->highlighted) {
        case 0: {
          agents::PathResult<std::string> path = agents::agent_definition_file_path(d.paths, d.editor->agent);
          if (const auto* error = std::get_if<agents::AgentPathError>(&path)) {
            set_error(d, "Could not resolve file path: " + std::string(agents::agent_path_error_name(*error)));
            return {};
          }
          return {AgentsFollowUp::Kind::OpenInEditor, {}, std::get<std::string>(path)};
        }
        case 1:
          d.status.reset();
          d.field_edit = tools_edit(d, d.editor->agent);
          break;
        case 2:
          d.status.reset();
          d.field_edit = model_edit(d.editor->agent);
          break;
        case 3:
          d.status.reset();
          d.field_edit = color_edit(d.editor->agent);
          break;
        default:
          back();
          break;
      }
      break;
    case K::Esc:
      back();
      break;
    default:
      break;
  }
  return {};
}

// ---- Body lines ------------------------------------------------------------------------------

std::string_view location_label(const std::optional<AgentLocation>& location) {
  if (!location) return "unset";
  switch (*location) {
    case AgentLocation::UserSettings:
      return "Personal";
    case AgentLocation::ProjectSettings:
      return "Project";
    case AgentLocation::LocalSettings:
      return "Local";
    case AgentLocation::FlagSettings:
      return "CLI flag";
    case AgentLocation::PolicySettings:
      return "Managed";
  }
  return "unset";
}

std::string tools_summary(const std::optional<std::vector<std::string>>& tools) {
  if (!tools || (tools->size() == 1 && tools->front() == "*")) return "all";
  if (tools->empty()) return "none";
  return text::join(*tools, ", ");
}

void wizard_lines(const AgentsDialog& d, std::size_t width, Body& out) {
  if (!d.wizard) {
    out.emplace("Wizard state is not initialised.");
    return;
  }
  const AgentWizardUi& w = *d.wizard;
  const agents::AgentWizardState& c = w.core;
  out.push(term::Line::styled("Step: " + std::string(agents::wizard_step_title(c.step)), bold()));
  if (c.error) out.push(term::Line::styled(cut(*c.error, width), red()));
  const auto input_line = [&](const std::string& typed) {
    out.emplace(cut("> " + (typed.empty() ? std::string("_") : typed), width));
  };
  const auto prompt = [&](const char* text) {
    out.emplace(text);
    out.emplace("");
  };
  switch (c.step) {
    case WizardStep::Location: {
      prompt("Choose where the agent file should be stored.");
      const auto options = agents::agent_wizard::location_options();
      for (std::size_t i = 0; i < options.size(); ++i) out.option(i == w.list_cursor, options[i].label, width);
      break;
    }
    case WizardStep::Method: {
      prompt("Choose how to create the agent.");
      const auto options = agents::agent_wizard::method_options();
      for (std::size_t i = 0; i < options.size(); ++i) out.option(i == w.list_cursor, options[i].label, width);
      break;
    }
    case WizardStep::Generate:
      if (w.generating) {
        prompt("Generating agent from description...");
        out.push(term::Line::styled("Press Esc to cancel", dark_gray()));
      } else {
        prompt("Describe what this agent should do (be comprehensive for best results).");
        input_line(w.generation_request);
      }
      break;
    case WizardStep::Type:
      prompt("Agent type (kebab-case).");
      input_line(w.text);
      break;
    case WizardStep::Prompt:
      prompt("System prompt.");
      input_line(w.text);
      break;
    case WizardStep::Description:
      prompt("Description / when to use.");
      input_line(w.text);
      break;
    case WizardStep::Tools: {
      prompt("Select tools. Space toggles, `a` toggles all.");
      const bool all = !w.tool_entries.empty() && !w.tools.selected_tools();
      out.option(w.tools_cursor == 0, std::string("All tools [") + (all ? "selected" : "not selected") + "]", width);
      for (std::size_t i = 0; i < w.tool_entries.size(); ++i) {
        const std::string& name = w.tool_entries[i];
        out.option(w.tools_cursor == i + 1, std::string("[") + (w.tools.is_selected(name) ? "x" : " ") + "] " + name,
                   width);
      }
      break;
    }
    case WizardStep::Model:
      prompt("Choose a model override.");
      for (std::size_t i = 0; i < w.model_options.size(); ++i) {
        const agents::ModelChoice& m = w.model_options[i];
        out.option(i == w.model_cursor, m.label + " - " + m.hint, width);
      }
      break;
    case WizardStep::Color:
      prompt("Choose an agent color.");
      out.option(w.color_cursor == 0, "automatic", width);
      for (std::size_t i = 0; i < std::size(agents::kAgentColors); ++i) {
        out.option(w.color_cursor == i + 1, agents::kAgentColors[i], width);
      }
      break;
    case WizardStep::Memory: {
      prompt("Choose memory scope.");
      const auto options = agents::agent_wizard::memory_options(c);
      for (std::size_t i = 0; i < options.size(); ++i) out.option(i == w.list_cursor, options[i].label, width);
      break;
    }
    case WizardStep::Confirm:
      prompt("Review the new agent before saving.");
      out.emplace(cut("Location: " + std::string(location_label(c.location)), width));
      out.emplace(cut("Type: " + c.agent_type.value_or("(missing)"), width));
      out.emplace(cut("Description: " + (c.description ? one_row(*c.description) : "(missing)"), width));
      out.emplace(cut("Model: " + c.model.value_or("inherit"), width));
      out.emplace(cut("Color: " + c.color.value_or("automatic"), width));
      out.emplace(cut("Memory: " + std::string(c.memory ? agents::memory_scope_name(*c.memory) : "none"), width));
      out.emplace(cut("Tools: " + tools_summary(c.tools), width));
      out.emplace("");
      out.push(term::Line::styled("Press Enter to save the agent file.", gray()));
      break;
  }
}

void list_lines(const AgentsDialog& d, std::size_t width, Body& out) {
  out.push(term::Line::styled("This pass wires Project and User file-backed agents first.", gray()));
  out.push(term::Line::styled("Built-in/plugin/wizard/generator flows can land on top of this later.", gray()));
  out.emplace("");
  out.option(d.list.create_highlighted, "Create new agent", width);
  out.emplace("Press `c` to jump into the create wizard.");
  out.emplace("");
  if (d.list.agents.empty()) {
    out.emplace("No agent files found.");
    out.emplace("Project: ./.tavik/agents/");
    out.emplace("User: ~/.tavik/agents/");
  }
  for (const AgentRecord& row : d.list.agents) {
    const bool selected = !d.list.create_highlighted && d.list.highlighted && same_agent(*d.list.highlighted, row);
    out.option(selected, row.agent_type + "  [" + agents::agent_source_kind_label(row.source) + "]", width);
    if (!row.description.empty()) out.push(term::Line::styled(cut("   " + one_row(row.description), width), gray()));
  }
  if (!d.load_problems.empty()) {
    out.emplace("");
    out.push(term::Line::styled("Not loaded", bold()));
    for (const std::string& problem : d.load_problems) wrapped(out, one_row(problem), width, yellow());
  }
}

void detail_lines(const AgentsDialog& d, const AgentRecord& agent, std::size_t width, Body& out) {
  std::vector<std::string> unavailable;
  if (agent.tools) {
    for (const std::string& t : *agent.tools) {
      if (t != "*" && std::find(d.tool_names.begin(), d.tool_names.end(), t) == d.tool_names.end())
        unavailable.push_back(t);
    }
  }
  const agents::AgentDetailView view = agents::agent_detail_view(agent, display_path(d, agent), unavailable);
  out.push(term::Line::styled(cut(view.file, width), gray()));
  out.emplace("");
  out.push(term::Line::styled("Description", bold()));
  out.emplace(cut(one_row(view.description), width));
  out.emplace("");
  out.push(term::Line::styled("Tools", bold()));
  if (std::holds_alternative<agents::AgentDetailView::All>(view.tools)) {
    out.emplace("All tools");
  } else if (std::holds_alternative<agents::AgentDetailView::None>(view.tools)) {
    out.emplace("None");
  } else {
    const auto& listed = std::get<agents::AgentDetailView::Listed>(view.tools);
    if (!listed.available.empty()) out.emplace(cut(text::join(listed.available, ", "), width));
    if (!listed.unavailable.empty()) {
      out.push(term::Line::styled(cut("Unrecognized: " + text::join(listed.unavailable, ", "), width), yellow()));
    }
  }
  out.emplace("");
  out.emplace(cut("Model: " + view.model.value_or("inherit"), width));
  out.emplace(cut("Color: " + view.color.value_or("auto"), width));
  if (view.memory) out.emplace(cut("Memory: " + *view.memory, width));
  if (agent.effort) out.emplace(cut("Effort: " + *agent.effort, width));
  out.emplace("");
  out.push(term::Line::styled("System prompt", bold()));
  for (std::string_view line : text::split_lines(view.system_prompt)) out.emplace(cut(line, width));
}

// What the edit view's structured edits change, as the file holds it now.
void edit_summary_lines(const AgentRecord& agent, std::size_t width, Body& out) {
  std::string tools = "All tools";
  if (agent.tools) tools = agent.tools->empty() ? "None" : text::join(*agent.tools, ", ");
  out.emplace(cut("Tools: " + tools, width));
  out.emplace(cut("Model: " + agent.model.value_or("inherit"), width));
  out.emplace(cut("Color: " + agent.color.value_or("auto"), width));
}

void field_edit_lines(const AgentFieldEdit& e, std::size_t width, Body& out) {
  switch (e.field) {
    case Field::Tools:
      out.emplace("Select tools. Space toggles, `a` toggles all.");
      if (!e.kept_tools.empty()) {
        out.push(term::Line::styled(cut("Kept as they are (not offered here): " + text::join(e.kept_tools, ", "), width),
                                    gray()));
      }
      break;
    case Field::Model:
      out.emplace("Choose a model override.");
      break;
    case Field::Color:
      out.emplace("Choose an agent color.");
      break;
  }
  out.emplace("");
  const std::optional<std::string>& focused = e.rows.focused_value();
  const bool all = !e.tools.offered().empty() && !e.tools.selected_tools();
  for (const auto& row : e.rows.visible_options()) {
    const std::string& value = row.option.value;
    std::string label = row.option.label;
    if (e.field == Field::Tools) {
      label = value.empty() ? std::string("All tools [") + (all ? "selected" : "not selected") + "]"
                            : std::string("[") + (e.tools.is_selected(value) ? "x" : " ") + "] " + value;
    }
    out.option(focused && *focused == value, label, width);
  }
}

std::string_view field_title(Field field) {
  switch (field) {
    case Field::Tools:
      return "tools";
    case Field::Model:
      return "model";
    case Field::Color:
      return "color";
  }
  return "tools";
}

std::string_view action_label(MenuAction action) {
  switch (action) {
    case MenuAction::View:
      return "View agent";
    case MenuAction::Edit:
      return "Edit agent";
    case MenuAction::Delete:
      return "Delete agent";
    case MenuAction::Back:
      return "Back";
  }
  return "Back";
}

}  // namespace

std::vector<MenuAction> agent_menu_actions(const AgentRecord& agent) {
  if (editable_location(agent)) return {MenuAction::View, MenuAction::Edit, MenuAction::Delete, MenuAction::Back};
  return {MenuAction::View, MenuAction::Back};
}

AgentsDialog open_agents_dialog(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir,
                                std::vector<std::string> tool_names, std::optional<std::string> select_name,
                                std::vector<plugins::LocalPlugin> plugins) {
  AgentsDialog d;
  d.project_dir = project_dir;
  d.config_dir = config_dir;
  d.plugins = std::move(plugins);
  d.paths = agents::agent_paths_for(project_dir, config_dir);
  d.tool_names = std::move(tool_names);
  d.select_name = std::move(select_name);
  load_rows(d);
  d.list = agents::AgentListState::build(d.rows, d.select_name);
  return d;
}

void report_editor_failure(AgentsDialog& d, const std::string& path) {
  set_error(d, "Failed to open external editor for " + path);
}

void reload_agents_dialog(AgentsDialog& d) {
  const bool about_agent = d.screen.kind != Kind::List && d.screen.kind != Kind::Create && d.screen.agent;
  std::optional<AgentRecord> focus = about_agent ? d.screen.agent : d.list.highlighted;
  if (d.list.create_highlighted && !about_agent) focus.reset();
  load_rows(d);
  d.list = agents::AgentListState::build(d.rows, focus ? std::optional<std::string>(focus->agent_type) : d.select_name);
  // Without this a reload (every pass of the loop) would move a selection the user made onto
  // "Create new agent" back to the opening name's row or the first row, and Enter meant for the
  // wizard would open that agent's menu.
  if (d.create_chosen && !about_agent) {
    d.list.highlighted.reset();
    d.list.create_highlighted = true;
  }
  if (focus) {
    for (const AgentRecord& row : d.list.agents) {
      if (same_agent(row, *focus)) {
        d.list.highlighted = row;
        d.list.create_highlighted = false;
        break;
      }
    }
  }
  if (about_agent) {
    const auto it = std::find_if(d.rows.begin(), d.rows.end(),
                                 [&](const AgentRecord& r) { return same_agent(r, *d.screen.agent); });
    if (it == d.rows.end()) {
      d.screen = agents::AgentsScreen::list();
      d.menu_cursor = 0;
      d.editor.reset();
      d.field_edit.reset();
    } else {
      d.screen.agent = *it;
      d.menu_cursor = std::min(d.menu_cursor, agent_menu_actions(*it).size() - 1);
      // The edit view shows the file as it is now (an edit made in the editor included).
      if (d.editor) d.editor->agent = *it;
    }
  } else {
    d.menu_cursor = 0;
  }
}

void refresh_agents_dialog(AgentsDialog& d) {
  if (d.wizard) return;
  if (d.folders_stamp && d.folders_stamp->settled &&
      *d.folders_stamp == agents::agent_folders_stamp(d.project_dir, d.config_dir, d.plugins))
    return;
  reload_agents_dialog(d);
}

namespace {

AgentsFollowUp dispatch_key(AgentsDialog& d, const term::KeyEvent& key) {
  switch (d.screen.kind) {
    case Kind::List:
      return list_key(d, key);
    case Kind::AgentMenu:
      if (d.screen.agent) return menu_key(d, key);
      break;
    case Kind::Details:
      if (key.code == K::Enter || key.code == K::Esc)
        d.screen = agents::agents_screen::update(d.screen, agents::ScreenBack{});
      break;
    case Kind::Create:
      return wizard_key(d, key);
    case Kind::Edit:
      return edit_key(d, key);
    case Kind::DeleteConfirm:
      if (key.code == K::Esc) d.screen = agents::agents_screen::update(d.screen, agents::ScreenDeleteCancelled{});
      if (key.code == K::Enter && d.screen.agent) delete_agent(d);
      break;
  }
  return {};
}

}  // namespace

AgentsFollowUp handle_agents_dialog_key(AgentsDialog& d, const term::KeyEvent& key) {
  if (!key.is_press_or_repeat()) return {};
  return dispatch_key(d, key);
}

// An outcome is taken only by a wizard still waiting for it. Once Esc ended the wait (the user
// was told "Generation cancelled."), the wizard left the step or closed, whatever comes late is
// dropped: an agent, a failure and a task that ended without answering alike.
void apply_agent_generation(AgentsDialog& d, std::optional<AgentGenerationResult> result) {
  AgentWizardUi* w = d.wizard ? &*d.wizard : nullptr;
  const bool waiting = w && w->generating && w->core.step == WizardStep::Generate;
  if (w) w->generating = false;
  if (!waiting) return;
  if (!result) return set_error(d, "Generation task was cancelled.");
  if (const auto* error = std::get_if<std::string>(&*result)) return set_error(d, *error);
  answer(*w, agents::WizardGenerated{std::get<agents::GeneratedAgent>(*result)});
}

std::string agents_dialog_title(const AgentsDialog& d) {
  const std::string name = d.screen.agent ? d.screen.agent->agent_type : std::string();
  switch (d.screen.kind) {
    case Kind::List:
      return "Agents / File-backed agents";
    case Kind::AgentMenu:
      return name + " / Menu";
    case Kind::Details:
      return name + " / Detail";
    case Kind::Create:
      return "Create agent";
    case Kind::Edit:
      if (d.field_edit) return name + " / Edit " + std::string(field_title(d.field_edit->field));
      return name + " / Edit";
    case Kind::DeleteConfirm:
      return name + " / Delete";
  }
  return "Agents";
}

AgentsDialogBody agents_dialog_body(const AgentsDialog& d, std::size_t width) {
  AgentsDialogBody body;
  Body out{body.lines, std::nullopt};
  switch (d.screen.kind) {
    case Kind::List:
      list_lines(d, width, out);
      break;
    case Kind::AgentMenu: {
      const AgentRecord& agent = *d.screen.agent;
      out.push(term::Line::styled(cut("agent: " + agent.agent_type, width), bold()));
      out.push(term::Line::styled(cut("source: " + agents::agent_source_kind_label(agent.source), width), gray()));
      out.emplace("");
      const std::vector<MenuAction> actions = agent_menu_actions(agent);
      for (std::size_t i = 0; i < actions.size(); ++i) out.option(i == d.menu_cursor, action_label(actions[i]), width);
      break;
    }
    case Kind::Details:
      detail_lines(d, *d.screen.agent, width, out);
      break;
    case Kind::Create:
      wizard_lines(d, width, out);
      break;
    case Kind::Edit:
      if (!d.editor) {
        out.emplace("Editor state is not initialised.");
        break;
      }
      out.push(term::Line::styled(cut(display_path(d, d.editor->agent), width), gray()));
      out.emplace("");
      if (d.field_edit) {
        field_edit_lines(*d.field_edit, width, out);
        break;
      }
      edit_summary_lines(d.editor->agent, width, out);
      out.emplace("");
      for (std::size_t i = 0; i < std::size(kAgentEditOptions); ++i)
        out.option(i == d.editor->highlighted, kAgentEditOptions[i], width);
      break;
    case Kind::DeleteConfirm: {
      const AgentRecord& agent = *d.screen.agent;
      out.push(term::Line::styled("Delete this agent file?", red().add_modifier(term::Modifier::Bold)));
      out.emplace("");
      out.emplace(cut("Agent: " + agent.agent_type, width));
      out.emplace(cut("Source: " + agents::agent_source_kind_label(agent.source), width));
      out.emplace(cut("File: " + display_path(d, agent), width));
      break;
    }
  }
  body.focus = out.focus.value_or(0);
  return body;
}

std::string agents_dialog_hint(const AgentsDialog& d) {
  switch (d.screen.kind) {
    case Kind::List:
      return "Up/Down select | Enter open | Esc close";
    case Kind::AgentMenu:
      return "Up/Down select | Enter confirm | Esc back";
    case Kind::Details:
      return "Enter / Esc back";
    case Kind::Edit:
      if (d.field_edit && d.field_edit->field == Field::Tools)
        return "Up/Down move | Space toggle | a all | Enter save | Esc back";
      if (d.field_edit) return "Up/Down select | Enter save | Esc back";
      return "Up/Down select | Enter run | Esc back";
    case Kind::DeleteConfirm:
      return "Enter delete | Esc cancel";
    case Kind::Create:
      break;
  }
  const WizardStep step = d.wizard ? d.wizard->core.step : WizardStep::Location;
  switch (step) {
    case WizardStep::Type:
    case WizardStep::Prompt:
    case WizardStep::Description:
      return "Type text | Enter submit | Esc back";
    case WizardStep::Tools:
      return "Up/Down move | Space toggle | a all | Enter submit";
    case WizardStep::Confirm:
      return "Enter save | Esc back";
    default:
      return "Up/Down select | Enter submit | Esc back";
  }
}

void render_agents_dialog(const AgentsDialog& d, term::Buffer& buf, term::Rect area) {
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame = term::Block::bordered().title(term::Line::styled(" " + agents_dialog_title(d) + " ", bold()));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  const std::uint16_t footer_rows = inner.height > 2 ? 2 : 0;
  const std::uint16_t body_rows = static_cast<std::uint16_t>(inner.height - footer_rows);
  const AgentsDialogBody body = agents_dialog_body(d, inner.width);
  // The body is white under each line's own colours; rows below the body are not drawn.
  const term::Style white = term::Style{}.set_fg(term::Color(term::Color::Kind::White));
  for (std::uint16_t i = 0; i < body_rows && i < body.lines.size(); ++i) {
    term::Line line = body.lines[i];
    line.style = white.patch(line.style);
    buf.set_line(inner.x, static_cast<std::uint16_t>(inner.y + i), line, inner.width);
  }
  if (footer_rows == 0) return;
  const std::uint16_t hint_y = static_cast<std::uint16_t>(inner.y + body_rows);
  buf.set_stringn(inner.x, hint_y, cut(agents_dialog_hint(d), inner.width), inner.width, gray());
  if (d.status) {
    buf.set_stringn(inner.x, static_cast<std::uint16_t>(hint_y + 1), cut(d.status->text, inner.width), inner.width,
                    d.status->error ? red() : yellow());
  }
}

}  // namespace tavik::tui::input
