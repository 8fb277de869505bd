/*
 * Reads the code and state out of what the user pasted and accepts them only if the state is the
 * expected one. interpret_pasted_callback picks a form by the marker it finds, hands the text to
 * the matching parser and then compares states. The query splitter takes its decoder as an
 * argument, so the callback listener can use it with its own percent decoding.
 */
#include "oauth/callback_input.hpp"

#include <optional>

#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"

namespace tavik::oauth {
namespace {

using Parsed = std::variant<CallbackParams, std::string>;

// Absent and empty values give the same error, but absence is tested first: "code=" alone yields
// MissingState, while "code=&state=x" yields MissingCode.
Parsed from_query(std::string_view query) {
  auto [code, state] = read_callback_query(query.substr(0, query.find('#')), percent_decode);
  if (!code) return Parsed(std::in_place_index<1>, "MissingCode");
  if (!state) return Parsed(std::in_place_index<1>, "MissingState");
  if (code->empty()) return Parsed(std::in_place_index<1>, "MissingCode");
  if (state->empty()) return Parsed(std::in_place_index<1>, "MissingState");
  return Parsed(std::in_place_index<0>, CallbackParams{std::move(*code), std::move(*state)});
}

}  // namespace

// An incomplete or non-hex escape stays as written: "a%2" is unchanged, while "a%2Bb+c" becomes
// "a+b c".
std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && text::hex_digit_value(value[i + 1]) >= 0 && text::hex_digit_value(value[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_digit_value(value[i + 1]) * 16 + text::hex_digit_value(value[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The fallback returns the whole input, so "%FF+" also keeps its plus sign.
  return text::is_valid_utf8(out) ? out : std::string(value);
}

CallbackQuery read_callback_query(std::string_view query, std::string (*decode)(std::string_view)) {
  CallbackQuery out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // A key without "=" gets an empty value, so a bare "code" counts as present but empty.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "code") out.code = decode(value);
    if (key == "state") out.state = decode(value);
  }
  return out;
}

std::variant<CallbackParams, std::string> parse_callback_url(std::string_view text) {
  const std::size_t q = text.find('?');
  return from_query(q == std::string_view::npos ? std::string_view() : text.substr(q + 1));
}

std::variant<CallbackParams, std::string> parse_code_hash_state(std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::string_view code = text.substr(0, hash);
  std::string_view state = hash == std::string_view::npos ? std::string_view() : text.substr(hash + 1);
  // A second "#" ends the state: "abc#xyz#top" gives code abc and state xyz. Neither part is
  // percent-decoded.
  state = state.substr(0, state.find('#'));
  if (hash == std::string_view::npos || code.empty() || state.empty())
    return Parsed(std::in_place_index<1>, "InvalidPastedCode");
  return Parsed(std::in_place_index<0>, CallbackParams{std::string(code), std::string(state)});
}

std::variant<CallbackParams, OAuthFlowError> interpret_pasted_callback(std::string_view pasted,
                                                                       std::string_view expected_state) {
  using Kind = OAuthFlowError::Kind;
  const std::string_view t = text::trim(pasted);
  if (t.empty()) return OAuthFlowError{Kind::NoInput, {}, {}};
  Parsed parsed;
  // The order of the tests matters: a callback URL also contains "=", and a query may end in a "#"
  // fragment.
  if (t.find("://") != std::string_view::npos) {
    parsed = parse_callback_url(t);
  } else if (t.find('=') != std::string_view::npos) {
    parsed = from_query(t.substr(std::min(t.find_first_not_of('?'), t.size())));
  } else if (t.find('#') != std::string_view::npos) {
    parsed = parse_code_hash_state(t);
  } else {
    return OAuthFlowError{Kind::ParseInput, "input must be a callback URL, `?code=…&state=…`, or `code#state`", {}};
  }
  if (parsed.index() == 1) return OAuthFlowError{Kind::ParseInput, std::get<1>(parsed), {}};
  CallbackParams params = std::get<0>(std::move(parsed));
  // All three forms pass through this comparison, so no code is returned with another attempt's
  // state.
  if (params.state != expected_state)
    return OAuthFlowError{Kind::StateMismatch, std::string(expected_state), params.state};
  return params;
}

}  // namespace tavik::oauth
