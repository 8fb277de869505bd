#pragma once
// Whether a script's code (outside strings and comments) uses the clock or random numbers, which
// would make a resumed run take other turns than the run it resumes. Textual: the prelude still
// blocks at run time what this scan misses.

#include <string>
#include <string_view>

namespace tavik::workflow {

inline constexpr std::string_view kNondeterministicRefusal =
    "Workflow scripts may not use Date.now, Math.random, or new Date";
inline constexpr std::string_view kNondeterministicWarning =
    "script references disabled nondeterministic APIs such as Date or Math.random";

// The script with every string literal and comment blanked (line feeds of block comments kept).
std::string mask_strings_and_comments(std::string_view script);

bool reject_nondeterministic_apis(std::string_view script);

}  // namespace tavik::workflow
