/*
 * Prepares one OAuth sign-in attempt with PKCE. generate_pkce draws a random verifier and a
 * separate random state, hashes the verifier into the challenge and builds the authorize URL from
 * challenge and state. The URL carries only the challenge, so the verifier must be kept to redeem
 * the code later. A busy callback port does not fail the attempt; it is only reported in the
 * result.
 */
#include "oauth/authorize_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "oauth/client_values.hpp"
#include "platform/log/log.hpp"

namespace tavik::oauth {
namespace {

std::array<std::uint8_t, 32> random_bytes() {
  std::array<std::uint8_t, 32> out{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so each round goes on behind the bytes already
  // filled. A zero result counts as failure, which keeps the loop from spinning.
  while (got < out.size()) {
    const ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A sign-in with a guessable verifier or state is worse than none; the user is told why
      // the program stops, not only the log.
      log::error("tavik::oauth", "the kernel's entropy source is unavailable");
      std::fputs("tavik: fatal: the kernel's entropy source is unavailable\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode_pkce_bytes(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // Old bits fall off the top of the buffer without harm: at most 4 unread bits are pending
    // before a byte is added, so only the low 12 matter.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // 32 bytes are 256 bits: 42 characters take 252 of them, and the last 4 are shifted left by 2 to
  // fill the 43rd.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// The hash runs over the verifier's encoded characters, not the random bytes behind them, since
// the server hashes the verifier string it is sent.
std::string pkce_challenge(std::string_view code_verifier) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(code_verifier.data(), code_verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return encode_pkce_bytes(digest);
}

void append_query_pair(std::string& url, std::string_view key, std::string_view value, bool first) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!first) url.push_back('&');
  url.append(key);
  url.push_back('=');
  for (char ch : value) {
    // A plain char may be signed; without the cast a byte such as 0xC3 could index kHex with a
    // negative number. With it, 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      url.push_back(ch);
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
}

// Both alternatives are strings, so only the index tells them apart: 0 holds the URL, 1 the error
// name.
std::variant<std::string, std::string> build_authorize_url(std::string_view origin, std::string_view challenge,
                                                           std::string_view state) {
  if (challenge.empty()) return std::variant<std::string, std::string>(std::in_place_index<1>, "EmptyChallenge");
  if (state.empty()) return std::variant<std::string, std::string>(std::in_place_index<1>, "EmptyState");
  std::string url = std::string(origin) + std::string(kAuthorizePath) + "?";
  append_query_pair(url, "response_type", "code", true);
  append_query_pair(url, "client_id", kClientId, false);
  append_query_pair(url, "redirect_uri", kRedirectUri, false);
  append_query_pair(url, "scope", kScope, false);
  append_query_pair(url, "code_challenge", challenge, false);
  append_query_pair(url, "code_challenge_method", "S256", false);
  append_query_pair(url, "id_token_add_organizations", "true", false);
  append_query_pair(url, "codex_cli_simplified_flow", "true", false);
  append_query_pair(url, "state", state, false);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(url));
}

bool loopback_port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // As the listener binds: a connection of an earlier attempt lingering in TIME_WAIT does not make
  // the port busy; a program listening on it does.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

std::variant<LoginRequest, OAuthFlowError> generate_pkce(std::string_view origin) {
  LoginRequest request;
  request.code_verifier = encode_pkce_bytes(random_bytes());
  // A second draw keeps the two independent: the state is visible in the URL, and nothing about
  // the verifier may follow from it.
  request.state = encode_pkce_bytes(random_bytes());
  auto url = build_authorize_url(origin, pkce_challenge(request.code_verifier), request.state);
  if (url.index() == 1) return OAuthFlowError{OAuthFlowError::Kind::AuthorizeUrl, std::get<1>(url), {}};
  request.authorize_url = std::move(std::get<0>(url));
  request.port_free = loopback_port_free(kCallbackPort);
  return request;
}

}  // namespace tavik::oauth
