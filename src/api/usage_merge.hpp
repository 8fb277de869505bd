#pragma once
// Folding a later usage report into what was reported before. Providers send token counts in
// pieces (at the start of a stream, in its last delta, once per round of a turn), and a piece
// that leaves a count out must not erase the one already known.

#include "api/usage.hpp"

namespace tavik::api {

// Each count `from` reports (non-zero) replaces the one in `into`; a count `from` leaves at 0
// keeps its earlier value.
void merge_usage(RawUsage& into, const RawUsage& from);

}  // namespace tavik::api
