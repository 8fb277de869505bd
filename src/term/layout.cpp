/*
 * Splits a rectangle along one axis: it works out the size each constraint asks for, shrinks or
 * grows the sizes to fit the space left after the gaps, places what is still free and rounds last.
 * Sizes stay fractional until the final loop, so rounding errors do not add up from segment to
 * segment.
 */
#include "term/layout.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::term {

std::vector<Rect> Layout::split(Rect area) const {
  using K = Constraint::Kind;
  const Rect inner = area.inner(margin_);
  const std::size_t n = constraints_.size();
  std::vector<Rect> out;
  if (n == 0) return out;
  const bool vertical = direction_ == Direction::Vertical;
  const double total = vertical ? inner.height : inner.width;
  // Capped so that `avail` cannot go negative. The early return above keeps n - 1 from wrapping.
  const double gaps = std::min(total, double(spacing_) * double(n - 1));
  const double avail = total - gaps;

  std::vector<double> size(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const Constraint& c = constraints_[i];
    switch (c.kind) {
      case K::Length:
      case K::Min:
      case K::Max:
        size[i] = c.a;
        break;
      case K::Percentage:
        size[i] = avail * double(c.a) / 100.0;
        break;
      case K::Ratio:
        size[i] = c.b == 0 ? 0.0 : avail * double(c.a) / double(c.b);
        break;
      case K::Fill:
        size[i] = 0.0;
        break;
    }
  }
  double sum = 0;
  for (double s : size) sum += s;

  double free = 0;
  if (sum > avail) {
    // Give way, least binding first.
    static constexpr K kOrder[] = {K::Fill, K::Ratio, K::Percentage, K::Length, K::Max, K::Min};
    // Each class shrinks by one common factor, down to 0 if need be, before the next is touched.
    // With 10 cells, Length 8 and Min 6 exceed by 4: Length is scaled by (8 - 4) / 8 to 4 and Min
    // keeps 6.
    for (K k : kOrder) {
      double excess = sum - avail;
      if (excess <= 0) break;
      double class_sum = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (constraints_[i].kind == k) class_sum += size[i];
      if (class_sum <= 0) continue;
      double factor = std::max(0.0, (class_sum - excess) / class_sum);
      for (std::size_t i = 0; i < n; ++i)
        if (constraints_[i].kind == k) {
          // Must come before the scaling, as it needs the old size.
          sum -= size[i] * (1 - factor);
          size[i] *= factor;
        }
    }
  } else {
    free = avail - sum;
    std::vector<std::size_t> growers;
    for (std::size_t i = 0; i < n; ++i)
      if (constraints_[i].kind == K::Fill || constraints_[i].kind == K::Min) growers.push_back(i);
    if (!growers.empty() && free > 0) {
      auto weight = [&](std::size_t i) {
        // The tiny floor lets a Fill of weight 0 still take the space when nothing else grows, and
        // keeps the weight sum above zero.
        return constraints_[i].kind == K::Min ? 1.0 : std::max(double(constraints_[i].a), 1e-6);
      };
      // Sizes proportional to the weights, but never below a Min's floor.
      double fixed = 0;
      for (std::size_t i = 0; i < n; ++i)
        if (constraints_[i].kind != K::Fill && constraints_[i].kind != K::Min) fixed += size[i];
      std::vector<bool> pinned(n, false);
      // A Min whose share is below its floor is pinned there and the rest is shared again. With 20
      // cells, Min 12 and two Fill 1, the first share is 6.67, so Min is pinned and each Fill gets
      // 8 / 2 = 4. Each repeat pins at least one segment, so the loop ends.
      while (true) {
        double pool = avail - fixed, wsum = 0;
        for (std::size_t i : growers) {
          if (pinned[i])
            pool -= size[i];
          else
            wsum += weight(i);
        }
        if (wsum <= 0) break;
        double t = std::max(0.0, pool) / wsum;
        bool again = false;
        for (std::size_t i : growers)
          if (!pinned[i] && weight(i) * t < size[i]) {
            pinned[i] = true;
            again = true;
          }
        if (again) continue;
        for (std::size_t i : growers)
          if (!pinned[i]) size[i] = weight(i) * t;
        break;
      }
      // The growers took everything, so the flex mode has nothing to place.
      free = 0;
    }
  }

  // Where the segments start, with the free space placed as the flex mode says.
  double lead = 0, between = double(spacing_);
  if (free > 0) {
    switch (flex_) {
      case Flex::Start:
        break;
      case Flex::Legacy:
        size[n - 1] += free;
        break;
      case Flex::End:
        lead = free;
        break;
      case Flex::Center:
        lead = free / 2;
        break;
      case Flex::SpaceBetween:
        if (n > 1) between += free / double(n - 1);
        break;
      case Flex::SpaceAround:
        // Half a share goes at each end: 12 free cells and 3 segments give a lead of 2 and 4 more
        // between neighbours.
        lead = free / double(2 * n);
        between += free / double(n);
        break;
    }
  }
  // When the gaps were capped they share what there is: 3 segments with spacing 2 in 3 cells get
  // 1.5 each.
  if (gaps < double(spacing_) * double(n - 1)) between = n > 1 ? gaps / double(n - 1) : 0;

  const double origin = vertical ? inner.y : inner.x;
  const double limit = origin + total;
  double pos = origin + lead;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Edges are rounded, not lengths, so without gaps one segment ends where the next starts.
    // Three equal fills in 10 cells have edges 0, 3.33, 6.67 and 10, giving 3, 4 and 3.
    double s = std::min(std::round(pos), limit);
    double e = std::min(std::round(pos + size[i]), limit);
    if (e < s) e = s;
    std::uint16_t start = std::uint16_t(s), len = std::uint16_t(e - s);
    out.push_back(vertical ? Rect{inner.x, start, inner.width, len} : Rect{start, inner.y, len, inner.height});
    pos += size[i] + between;
  }
  return out;
}

}  // namespace tavik::term
