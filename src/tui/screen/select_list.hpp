#pragma once
// The interface's pickers and search dialogs list their options through the shared list model.

#include "design-system/option_map.hpp"

namespace tavik::tui::screen {

using SelectList = design_system::OptionMap;
using SelectOption = design_system::SelectOption;
using SelectAction = design_system::SelectAction;
namespace select_action = design_system::select_action;

}  // namespace tavik::tui::screen
