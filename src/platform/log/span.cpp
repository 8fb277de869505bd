/*
 * Keeps each thread's open spans as a stack: construction pushes owned copies, destruction pops
 * the newest, so spans must close in reverse order.
 */
#include "platform/log/span.hpp"

namespace tavik::log {
namespace {
thread_local std::vector<SpanRef> t_spans;
}

Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  SpanRef ref;
  ref.name = std::string(name);
  for (const Field& f : fields) ref.fields.emplace_back(std::string(f.name), std::string(f.value));
  t_spans.push_back(std::move(ref));
}

Span::~Span() {
  if (!t_spans.empty()) t_spans.pop_back();
}

const std::vector<SpanRef>& current_spans() { return t_spans; }

}  // namespace tavik::log
