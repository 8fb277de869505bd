#pragma once
// Variables the program hands to every child it starts, kept inside the process instead of in
// its environment. Writing the environment (setenv) while other threads read it (a lookup, or a
// spawn copying `environ`) can crash the program, and the interface switches sessions while the
// engine's threads run. A child started through this layer sees each variable as if it had been
// set; a command's own `env` and `env_remove` still win.
//
//   process::set_inherited_variable("TAVIK_SESSION_ID", id);
//   process::child_variable("TAVIK_SESSION_ID");   // id, whatever the environment says

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::process {

// Any thread; a later value for the same name replaces the earlier one.
void set_inherited_variable(std::string name, std::string value);

// From now on children do not see `name`, whatever the process environment holds (until it is
// set again), and `child_variable` answers nothing for it.
void remove_inherited_variable(std::string name);

// The names removed that way and not set since.
std::vector<std::string> removed_inherited_variables();

// The value a child started now would see: the inherited variable, else the process environment's.
std::optional<std::string> child_variable(std::string_view name);

// A copy of every inherited variable, in the order they were first set.
std::vector<std::pair<std::string, std::string>> inherited_variables();

}  // namespace tavik::process
