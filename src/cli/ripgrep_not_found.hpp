#pragma once
// The failure of the ripgrep lookup: what was tried and how the user can help. The lookup and its
// text live with the file scan, which uses them first.

#include "tui/scan/ripgrep_lookup.hpp"

namespace tavik::cli {

using tui::scan::fmt_ripgrep_not_found;
using tui::scan::RipgrepNotFound;

}  // namespace tavik::cli
