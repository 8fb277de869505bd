#pragma once
// The response head as libcurl hands it over, a line at a time: status lines (one per answer,
// interim ones and redirects included) and header lines, obsolete line folding joined to the
// value before. Internal to the HTTP library.

#include <string_view>
#include <vector>

#include "platform/http/types.hpp"

namespace tavik::http::detail {

class HeadParser {
 public:
  enum class Step {
    Ignored,  // outside a head block, or a line that is no header
    Began,    // a status line started a new block
    Header,   // a header line, or a folded continuation, was taken
    Ended,    // the blank line closed the block
  };

  // One line, with or without its line break.
  Step feed(std::string_view line);

  // The block read so far (the last one, once it ended).
  ResponseHead& head() { return head_; }
  std::vector<Header>& headers() { return headers_; }

 private:
  ResponseHead head_;
  std::vector<Header> headers_;
  bool in_block_ = false;
};

}  // namespace tavik::http::detail
