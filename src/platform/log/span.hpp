#pragma once
// Named spans that give log lines their context ("job{id=7}:turn: message").
//
// The span stack is per thread: a Span must be created and destroyed on the same thread, and
// must not be held across a coroutine suspension (a coroutine may resume after other work ran on
// the loop thread, which would see the span). Open it inside the synchronous stretch it covers.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::log {

struct Field {
  std::string_view name;
  std::string_view value;
};

// An open span as the formatter and filter see it.
struct SpanRef {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
};

class Span {
 public:
  Span(std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// The spans open on this thread, outermost first.
const std::vector<SpanRef>& current_spans();

}  // namespace tavik::log
