/*
 * Builds chains of errors, each holding a shared pointer to the const error beneath it, and
 * renders them by walking from the nearest cause down.
 */
#include "platform/base/error.hpp"

namespace tavik {

std::vector<std::string> Error::causes() const {
  std::vector<std::string> out;
  for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) out.push_back(e->message_);
  return out;
}

// Copies this error's own strings, while the deeper causes stay shared between the copy and the
// original.
Error Error::context(std::string message) const& {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::context(std::string message) && {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

std::string Error::one_line() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) out += ": " + e->message_;
  return out;
}

std::string Error::debug_string() const {
  std::string out = message_;
  auto chain = causes();
  if (chain.empty()) return out;
  out += "\n\nCaused by:";
  // A lone cause gets no number; two causes a and b are listed as "0: a" and "1: b".
  if (chain.size() == 1) {
    out += "\n    " + chain.front();
    return out;
  }
  for (size_t i = 0; i < chain.size(); ++i) out += "\n    " + std::to_string(i) + ": " + chain[i];
  return out;
}

// Rethrowing is how the stored exception's type is recovered, so `error` must not be null.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tavik
