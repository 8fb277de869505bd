/*
 * Runs an in-process HTTP server whose POST handler accepts one refresh token at a time. A request
 * body is split by decode_form, checked against the stored token under the mutex, and answered
 * with a fresh pair or a 400. A test constructs the server with the first valid token, sends its
 * client to url(), then compares the counters and stored tokens with what the client did.
 */
#pragma once
// A loopback stand-in for the OAuth token endpoint. It rotates refresh tokens as the real one
// does: each refresh answers with a new refresh token and refuses the one it replaced (and any
// other) with 400 invalid_grant. All token values are made up per run and obviously fake.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "support/http_server/http_server.hpp"

namespace tavik::oauth::testing {

// The generator is shared by all callers and std::mt19937_64 has no locking of its own, so the
// mutex covers the draw.
inline std::string fake_token(std::string_view kind) {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(m);
  return "fake-" + std::string(kind) + "-" + std::to_string(rng());
}

// Decodes an application/x-www-form-urlencoded body.
inline std::map<std::string, std::string> decode_form(std::string_view body) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= body.size()) {
    // Pieces are split before decoding, so an encoded "%26" inside a value does not start a new
    // field.
    const std::size_t amp = body.find('&', start);
    const std::string_view piece =
        body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    // Empty pieces, as after a trailing '&', are dropped. A piece without '=' becomes a key with
    // an empty value, and a repeated key keeps its last value.
    if (!piece.empty())
      out[decode(piece.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// A scripted answer with a JSON content type.
inline tavik::testing::Reply answer(int status, std::string body) {
  tavik::testing::Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.chunks = {std::move(body)};
  return reply;
}

class RotatingTokenServer {
 public:
  explicit RotatingTokenServer(std::string first_refresh_token,
                               std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0))
      : current_refresh_(std::move(first_refresh_token)), delay_(answer_delay) {
    // The handler captures this, so the object has to stay at its address; the mutex member
    // already rules out copying and moving.
    server_.route("POST", "/oauth/token", [this](tavik::testing::Exchange& ex) { answer(ex); });
  }

  std::string url() const { return server_.url("/oauth/token"); }
  tavik::testing::HttpServer& server() { return server_; }
  int refreshes() const { return refreshes_.load(); }
  int refused() const { return refused_.load(); }
  std::string current_refresh_token() const {
    std::lock_guard lock(m_);
    return current_refresh_;
  }
  // Empty until the first successful refresh.
  std::string last_access_token() const {
    std::lock_guard lock(m_);
    return last_access_;
  }
  // Seconds the next answers give as "expires_in".
  void set_expires_in(std::uint64_t seconds) { expires_in_ = seconds; }

 private:
  void answer(tavik::testing::Exchange& ex) {
    const auto form = decode_form(ex.request().body);
    std::string body;
    int status = 200;
    {
      // Check and replacement share one lock: of two simultaneous requests with the same token,
      // one rotates it and the other finds it replaced and gets the 400.
      std::lock_guard lock(m_);
      const auto grant = form.find("grant_type");
      const auto token = form.find("refresh_token");
      // The end() tests come before the dereferences. client_id just has to be present; its value
      // is not compared.
      if (grant == form.end() || grant->second != "refresh_token" || token == form.end() ||
          token->second != current_refresh_ || form.count("client_id") == 0) {
        ++refused_;
        status = 400;
        body = R"({"error":"invalid_grant","error_description":"refresh token already used"})";
      } else {
        ++refreshes_;
        current_refresh_ = fake_token("refresh");
        last_access_ = fake_token("access");
        body = R"({"access_token":")" + last_access_ + R"(","refresh_token":")" + current_refresh_ +
               R"(","expires_in":)" + std::to_string(expires_in_.load()) + R"(,"token_type":"Bearer"})";
      }
    }
    // The pause comes after the lock is released, so a delayed answer does not block the getters;
    // they already show the new tokens while the client still waits.
    if (delay_.count() > 0) ex.pause(delay_);
    // The qualified name is needed because the member answer hides the free function.
    tavik::testing::send_reply(ex, oauth::testing::answer(status, body));
  }

  tavik::testing::HttpServer server_;
  mutable std::mutex m_;
  std::string current_refresh_;
  std::string last_access_;
  std::chrono::milliseconds delay_;
  std::atomic<int> refreshes_{0};
  std::atomic<int> refused_{0};
  std::atomic<std::uint64_t> expires_in_{3600};
};

}  // namespace tavik::oauth::testing
