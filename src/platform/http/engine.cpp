/*
 * Runs HTTP requests on one background thread that owns the libcurl multi handle, while readers on
 * other threads see only a mutex-guarded state per request. Starting a request queues a command
 * and wakes the thread; libcurl's callbacks then move the head and body into that state, and the
 * reader polls, waits or is told by a waker. Cancelling and resuming travel back through the same
 * queue, because easy handles are touched on the driver thread alone. The first recorded end of a
 * request wins, whether it is success, failure or cancellation. Where locks nest, a state's mutex
 * is taken before the command queue's, never after.
 */
#include "platform/http/engine.hpp"

#include "platform/http/ca_bundle.hpp"
#include "platform/http/curl_library.hpp"
#include "platform/http/error_map.hpp"
#include "platform/http/head_parser.hpp"
#include "platform/http/proxy.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

namespace tavik::http {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace detail {

// What the driver thread and the reader share about one transfer.
struct TransferState {
  // The host, id, buffer limit and driver link are filled in by Engine::start before the driver
  // can see the state and do not change afterwards, so they are read without `m`.
  std::string host;
  std::uint64_t id = 0;
  std::size_t buffer_limit = 0;
  // Weak, so that a Transfer outliving its Engine does not keep the driver alive; commands are
  // dropped once lock() yields null.
  std::weak_ptr<Driver> driver;

  std::mutex m;
  std::condition_variable cv;
  std::optional<ResponseHead> head;
  std::string body;  // arrived, not yet taken
  // Goes from false to true once and never back. `error` is set along with it, and an empty
  // `error` means the response ended normally.
  bool finished = false;
  std::optional<Error> error;
  bool paused = false;            // the driver stopped reading because `body` is full
  bool resume_requested = false;  // the reader asked the driver to read again
  std::function<void()> waker;

  // Caller holds `m`.
  void notify() {
    // The waker runs with `m` held, on whichever thread changed the state. A waker that calls
    // try_head(), try_next() or cancel() on the same transfer would therefore deadlock.
    cv.notify_all();
    if (waker) waker();
  }
  bool has_news() const { return head.has_value() || !body.empty() || finished; }
};

}  // namespace detail

namespace {

using detail::cancelled_error;
using detail::make_error;

// A header name is an HTTP token; a value may hold anything but line breaks and NUL, which
// would let it smuggle further headers onto the wire.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating NUL of its list, so '\0' has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Returns the first problem found, or nullopt if the request may be sent. The host is checked
// first because the later messages name it.
std::optional<Error> validate(const Request& request, const std::string& host) {
  if (host.empty()) {
    return make_error(ErrorKind::Invalid,
                      "the request URL is not a valid http:// or https:// address; check the "
                      "configured base URL");
  }
  std::string_view url = request.url;
  auto scheme_end = url.find("://");
  std::string scheme(url.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return make_error(ErrorKind::Invalid, "the request URL for " + host +
                                            " must start with http:// or https://; check the "
                                            "configured base URL");
  }
  if (!is_token(request.method)) {
    return make_error(ErrorKind::Invalid, "invalid HTTP method for a request to " + host);
  }
  for (const auto& h : request.headers.entries()) {
    if (!is_token(h.name)) {
      return make_error(ErrorKind::Invalid, "invalid header name in a request to " + host +
                                              "; header names may hold only letters, digits "
                                              "and !#$%&'*+-.^_`|~");
    }
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would stop before it and look for CR and LF only.
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The value itself is left out: it is often a credential.
      return make_error(ErrorKind::Invalid, "the value of header `" + h.name + "` for " + host +
                                              " contains a line break or NUL byte; remove it "
                                              "(check the configured key or header)");
    }
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

// Owns the multi handle, the thread and the active transfers. Other threads reach it through
// ensure_started(), submit() and stop(); the callbacks and handlers below run on the driver
// thread.
class Driver {
 public:
  explicit Driver(EngineOptions options) : options_(std::move(options)) {}

  ~Driver() {
    // The thread must be gone before the multi handle is released. On its way out run() also
    // removes and frees the easy handles still attached to it.
    stop();
    if (multi_ != nullptr) curl_->multi_cleanup(multi_);
  }

  // Opens libcurl and starts the driver thread at the first request, so that a program that
  // sends none never loads the library. The error of a library that cannot be opened, or of a
  // CA file that cannot be used, is returned for every request.
  std::optional<Error> ensure_started() {
    std::lock_guard lock(start_m_);
    // Later calls return the stored outcome, so a failed setup is not tried again.
    if (started_) return setup_error_;
    started_ = true;
    auto curl = curl_library();
    if (!curl) {
      setup_error_ = Error(ErrorKind::Other, curl.error());
      return setup_error_;
    }
    curl_ = *curl;
    multi_ = curl_->multi_init();
    curl_->multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
    if (!options_.extra_ca_file.empty()) load_ca_bundle();
    no_proxy_ = no_proxy_list(configured_no_proxy());
    // The multi handle, the CA bundle and the no-proxy list must be complete by now, because the
    // new thread reads them without a lock.
    thread_ = std::thread([this] { run(); });
    std::lock_guard commands_lock(commands_m_);
    // submit() refuses commands until this is set. Reading it under the same mutex also guarantees
    // that a submitting thread sees `curl_` and `multi_` as assigned above.
    running_ = true;
    return setup_error_;
  }

  void stop() {
    std::lock_guard start_lock(start_m_);
    {
      std::lock_guard lock(commands_m_);
      // A second call, such as the destructor's after Engine's, finds the flag set. The id check
      // is there because a thread cannot join itself.
      if (stopping_) {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
        return;
      }
      // Set before the wake-up, so that the driver finds the flag when its poll returns.
      stopping_ = true;
    }
    if (multi_ != nullptr) curl_->multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

  const EngineOptions& options() const { return options_; }
  const std::optional<Error>& setup_error() const { return setup_error_; }
  // The first id is 1. The counter is atomic, so requests started on several threads get distinct
  // ids.
  std::uint64_t next_id() { return ++last_id_; }

  struct Add {
    std::shared_ptr<TransferState> state;
    Request request;
  };
  struct Cancel {
    std::uint64_t id;
  };
  struct Resume {
    std::uint64_t id;
  };
  using Command = std::variant<Add, Cancel, Resume>;

  // Returns false once the driver has stopped.
  bool submit(Command command) {
    {
      std::lock_guard lock(commands_m_);
      if (stopping_ || !running_) return false;
      commands_.push_back(std::move(command));
    }
    // multi_wakeup is the one multi call libcurl allows from another thread during a poll. A
    // wake-up sent while the driver is not polling makes its next poll return at once, so a
    // command queued just after the batch was taken does not wait out the sleep.
    curl_->multi_wakeup(multi_);
    return true;
  }

 private:
  // The driver's private side of a transfer. libcurl keeps raw pointers to this object, its error
  // buffer and its body, so it lives behind a unique_ptr and its address survives the move into
  // `active_` and any rehash.
  struct Active {
    Driver* driver = nullptr;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string body;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::shared_ptr<TransferState> state;
    std::string host;

    milliseconds connect_timeout{0};
    std::optional<milliseconds> total_timeout;
    std::optional<milliseconds> idle_timeout;
    Clock::time_point last_activity;
    bool connected = false;  // the request is on a connection (fresh or reused)
    curl_off_t uploaded = 0;
    // Mirrors TransferState::paused for the driver thread, so that check_idle() can read it
    // without taking the state's lock.
    bool paused = false;

    HeadParser head;
    bool head_delivered = false;
  };

  // A CA blob replaces libcurl's default CA file instead of adding to it, so the extra
  // certificates are joined with the system bundle, whose path is asked from a short-lived handle.
  // If joining fails, the error is kept as the setup error and requests are refused.
  void load_ca_bundle() {
    std::optional<std::string> system_path;
    if (CURL* probe = curl_->easy_init()) {
      char* path = nullptr;
      if (curl_->easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr) system_path = path;
      curl_->easy_cleanup(probe);
    }
    auto bundle = joined_ca_bundle(options_.extra_ca_file, system_path);
    if (auto* error = std::get_if<Error>(&bundle)) {
      setup_error_ = std::move(*error);
      return;
    }
    ca_bundle_ = std::move(std::get<std::string>(bundle));
  }

  // Each round takes the queued commands, lets libcurl work, reports what ended, fails stalled
  // transfers and then sleeps. Ended transfers are collected before the idle check, so one that
  // has just completed is not reported as timed out.
  void run() {
    while (true) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(commands_m_);
        if (stopping_) break;
        // Swapping empties the queue in one step, so the mutex is not held while commands run and
        // submit() is not blocked by libcurl.
        batch.swap(commands_);
      }
      for (auto& command : batch) {
        std::visit([this](auto& c) { handle(c); }, command);
      }
      int running = 0;
      curl_->multi_perform(multi_, &running);
      collect_done();
      int wait_ms = check_idle();
      curl_->multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
    // Shut down: whatever is still in flight ends as cancelled.
    std::deque<Command> rest;
    {
      std::lock_guard lock(commands_m_);
      // submit() already refuses new commands because `stopping_` is set, so nothing can arrive
      // after this swap.
      rest.swap(commands_);
    }
    for (auto& command : rest) {
      // Only an Add needs ending here. A queued Cancel belongs to a state that is already
      // finished, and a Resume to a transfer that the loop below ends.
      if (auto* add = std::get_if<Add>(&command)) {
        finish_state(*add->state, cancelled_error(add->state->host));
      }
    }
    while (!active_.empty()) {
      // finish() erases the entry, so the loop takes a fresh begin() each time instead of
      // advancing an iterator.
      auto it = active_.begin();
      finish(*it->second, cancelled_error(it->second->host));
    }
  }

  void handle(Add& add) {
    {
      std::lock_guard lock(add.state->m);
      if (add.state->finished) return;  // cancelled while queued
    }
    auto active = std::make_unique<Active>();
    active->driver = this;
    active->state = add.state;
    active->host = add.state->host;
    Request& request = add.request;
    active->connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);
    active->total_timeout = request.total_timeout;
    active->idle_timeout = request.idle_timeout;
    active->last_activity = Clock::now();
    active->body = std::move(request.body);

    CURL* easy = curl_->easy_init();
    if (easy == nullptr) {
      finish_state(*add.state,
                   make_error(ErrorKind::Other, "could not start a request to " + active->host + ": out of memory"));
      return;
    }
    active->easy = easy;
    configure(*active, request);
    Active* raw = active.get();
    // Entered in the map before it is added to the multi handle, so that finish() can release it
    // the usual way if adding fails. `raw` is needed because `active` is empty after the move.
    active_.emplace(add.state->id, std::move(active));
    CURLMcode rc = curl_->multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
      finish(*raw, make_error(ErrorKind::Other, "could not start a request to " + raw->host, curl_->multi_strerror(rc)));
    }
  }

  void handle(Cancel& cancel) {
    auto it = active_.find(cancel.id);
    // A miss is normal: the transfer may have ended already, or was cancelled before it was ever
    // queued.
    if (it == active_.end()) return;
    finish(*it->second, cancelled_error(it->second->host));
  }

  void handle(Resume& resume) {
    auto it = active_.find(resume.id);
    if (it == active_.end()) return;
    Active& a = *it->second;
    {
      std::lock_guard lock(a.state->m);
      // Cleared before easy_pause and with the lock released again, because that call can run
      // on_write(), which takes the same mutex and may set the flag anew.
      a.state->paused = false;
      a.state->resume_requested = false;
    }
    a.paused = false;
    // Restarts the idle clock, so the time the reader spent catching up is not counted as server
    // silence.
    a.last_activity = Clock::now();
    // May deliver the held-back bytes right here, and pause again.
    curl_->easy_pause(a.easy, CURLPAUSE_CONT);
  }

  void configure(Active& a, const Request& request) {
    CURL* e = a.easy;
    curl_->easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_->easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_->easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_->easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);
    // Hides a proxy's reply to CONNECT from on_header(), which would otherwise take its status for
    // the server's answer.
    curl_->easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_->easy_setopt(e, CURLOPT_NOPROXY, no_proxy_.c_str());
    curl_->easy_setopt(e, CURLOPT_ERRORBUFFER, a.errbuf);
    curl_->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(a.connect_timeout.count()));
    if (a.total_timeout) {
      curl_->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(a.total_timeout->count()));
    }
    if (options_.follow_redirects) {
      curl_->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_->easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }
    if (ca_bundle_) {
      curl_blob blob{ca_bundle_->data(), ca_bundle_->size(), CURL_BLOB_COPY};
      curl_->easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (!options_.user_agent.empty()) {
      curl_->easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    }

    const std::string& method = request.method;
    if (method == "GET") {
      curl_->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_->easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // POST needs no override, since setting POSTFIELDS below selects it. Other methods, such as
      // PUT or DELETE, replace the verb by name.
      if (method != "POST") curl_->easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // POST, PUT and PATCH send a body even when it is empty, which gives a length of 0. DELETE
    // sends one only if there are bytes, and a body given with GET or HEAD is not sent.
    bool sends_body = method != "GET" && method != "HEAD" &&
                      (!a.body.empty() || method == "POST" || method == "PUT" || method == "PATCH");
    if (sends_body) {
      curl_->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.body.size()));
      // libcurl does not copy these bytes, so they must stay in `a.body` until the easy handle is
      // cleaned up. The size is set explicitly because the body may contain NUL bytes.
      curl_->easy_setopt(e, CURLOPT_POSTFIELDS, a.body.data());
    }

    for (const auto& h : request.headers.entries()) {
      // "Name;" is libcurl's spelling of a header with an empty value ("Name:" removes one).
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      a.header_list = curl_->slist_append(a.header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no form content type the caller did not ask for.
    if (!request.headers.contains("Expect")) {
      a.header_list = curl_->slist_append(a.header_list, "Expect:");
    }
    if (sends_body && !request.headers.contains("Content-Type")) {
      a.header_list = curl_->slist_append(a.header_list, "Content-Type:");
    }
    // The list is not copied either; finish() frees it after the easy handle.
    curl_->easy_setopt(e, CURLOPT_HTTPHEADER, a.header_list);

    curl_->easy_setopt(e, CURLOPT_HEADERFUNCTION, &Driver::on_header);
    curl_->easy_setopt(e, CURLOPT_HEADERDATA, &a);
    curl_->easy_setopt(e, CURLOPT_WRITEFUNCTION, &Driver::on_write);
    curl_->easy_setopt(e, CURLOPT_WRITEDATA, &a);
    curl_->easy_setopt(e, CURLOPT_PREREQFUNCTION, &Driver::on_prereq);
    curl_->easy_setopt(e, CURLOPT_PREREQDATA, &a);
    curl_->easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Driver::on_progress);
    curl_->easy_setopt(e, CURLOPT_XFERINFODATA, &a);
    // Without this, libcurl does not call the progress function and uploads would not refresh the
    // idle clock.
    curl_->easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_->easy_setopt(e, CURLOPT_PRIVATE, &a);
  }

  // A large request body going out counts as activity for the idle time-out.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    Active& a = *static_cast<Active*>(user);
    if (ulnow != a.uploaded) {
      a.uploaded = ulnow;
      a.last_activity = Clock::now();
    }
    return 0;
  }

  // libcurl calls this once a connection is ready and before the request goes out. map_error()
  // passes the flag on, so a failure before this point can be told from a later one.
  static int on_prereq(void* user, char*, char*, int, int) {
    static_cast<Active*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
  }

  static bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  // Gets one header line per call and publishes the head when the block ends. With a 100 followed
  // by a 200, the first block is skipped and the second delivered. A redirect that libcurl is
  // going to follow is skipped too, so the reader sees the final answer; a 302 without Location is
  // delivered as it is.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    Active& a = *static_cast<Active*>(user);
    const size_t n = size * count;
    a.last_activity = Clock::now();
    if (a.head_delivered) return n;  // trailers
    if (a.head.feed(std::string_view(data, n)) != HeadParser::Step::Ended) return n;
    const int status = a.head.head().status;
    if (status >= 100 && status < 200) return n;  // interim answer; the real one follows
    if (a.driver->options_.follow_redirects && is_followed_redirect(status) &&
        std::any_of(a.head.headers().begin(), a.head.headers().end(),
                    [](const Header& h) { return header_name_equals(h.name, "Location"); })) {
      return n;
    }
    a.driver->deliver_head(a);
    return n;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) {
    Active& a = *static_cast<Active*>(user);
    const size_t n = size * count;
    a.last_activity = Clock::now();
    if (!a.head_delivered) a.driver->deliver_head(a);
    TransferState& s = *a.state;
    std::lock_guard lock(s.m);
    // Zero differs from the size offered, so libcurl fails the transfer. The error that follows
    // does not replace the cancellation, because finish_state() leaves a finished state alone.
    if (s.finished) return 0;  // cancelled by the reader: abort
    // Checked before appending, so the buffer can pass the limit by one chunk: with a limit of
    // 1048576, a body of 1048575 bytes still accepts the next one. On a pause nothing is stored,
    // as libcurl keeps the chunk and offers it again after the resume.
    if (s.body.size() >= s.buffer_limit) {
      s.paused = true;
      a.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    s.body.append(data, n);
    s.notify();
    return n;
  }

  // Publishes the head at most once. It is called from on_header(), and again from on_write() and
  // collect_done() for heads that were held back, so the reader has a head before any body byte or
  // a successful end.
  void deliver_head(Active& a) {
    if (a.head_delivered) return;
    a.head_delivered = true;
    ResponseHead& pending = a.head.head();
    for (auto& h : a.head.headers()) pending.headers.add(std::move(h.name), std::move(h.value));
    a.head.headers().clear();
    if (pending.status == 0) {
      long code = 0;
      curl_->easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &code);
      pending.status = static_cast<int>(code);
    }
    std::lock_guard lock(a.state->m);
    if (a.state->finished) return;
    a.state->head = std::move(pending);
    a.state->notify();
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_->multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Active* a = nullptr;
      curl_->easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &a);
      if (a == nullptr) continue;
      // Copied out now, because the message does not survive the removal of its handle in
      // finish().
      CURLcode code = msg->data.result;
      if (code == CURLE_OK) {
        deliver_head(*a);
        finish(*a, std::nullopt);
      } else {
        finish(*a, map_error(*a, code));
      }
    }
  }

  // Fails stalled transfers; returns how long the driver may sleep.
  int check_idle() {
    auto now = Clock::now();
    milliseconds wait{1000};
    std::vector<Active*> stalled;
    for (auto& [id, a] : active_) {
      // A paused transfer is silent because the reader is slow, so the idle limit does not apply
      // to it.
      if (!a->idle_timeout || a->paused) continue;
      auto deadline = a->last_activity + *a->idle_timeout;
      if (deadline <= now) {
        // Only collected here: finish() erases from `active_`, which would invalidate the running
        // loop.
        stalled.push_back(a.get());
      } else {
        // With an idle limit of 300 ms and the last activity 250 ms ago, the driver sleeps at most
        // 50 ms. Rounding up turns a remaining 0.4 ms into 1 ms, where 0 would make the loop spin
        // until the deadline.
        wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline - now));
      }
    }
    for (Active* a : stalled) {
      finish(*a, make_error(ErrorKind::Timeout, "request to " + a->host + " timed out: no data for " +
                                                    std::to_string(a->idle_timeout->count()) + " ms"));
    }
    return static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0));
  }

  Error map_error(Active& a, CURLcode code) {
    TransferFailure failure;
    failure.code = code;
    failure.code_text = curl_->easy_strerror(code);
    // The buffer starts zeroed, so an empty first byte means libcurl wrote no detail and its
    // general text for the code is used.
    failure.detail = a.errbuf[0] != '\0' ? std::string(a.errbuf) : failure.code_text;
    failure.host = a.host;
    failure.connected = a.connected;
    failure.connect_timeout = a.connect_timeout;
    failure.total_timeout = a.total_timeout;
    if (code == CURLE_COULDNT_CONNECT) curl_->easy_getinfo(a.easy, CURLINFO_OS_ERRNO, &failure.os_errno);
    return map_transfer_error(failure);
  }

  // Body bytes not yet taken are left in place, so the reader gets them before the end or the
  // error.
  static void finish_state(TransferState& s, std::optional<Error> error) {
    std::lock_guard lock(s.m);
    if (s.finished) return;
    s.finished = true;
    s.error = std::move(error);
    s.notify();
  }

  // Ends a transfer and frees its resources; `a` must not be used afterwards. It is called from
  // the driver loop and never from a libcurl callback, where cleaning up the handle is forbidden.
  // The easy handle leaves the multi handle before it is cleaned up, and the header list it points
  // to is freed last.
  void finish(Active& a, std::optional<Error> error) {
    finish_state(*a.state, std::move(error));
    curl_->multi_remove_handle(multi_, a.easy);
    curl_->easy_cleanup(a.easy);
    curl_->slist_free_all(a.header_list);
    // Copied because the erase destroys the Active that holds the reference to the state.
    const std::uint64_t id = a.state->id;
    active_.erase(id);  // destroys `a`
  }

  std::mutex start_m_;
  bool started_ = false;                // under start_m_
  const CurlLibrary* curl_ = nullptr;  // set once started
  EngineOptions options_;
  CURLM* multi_ = nullptr;
  std::optional<std::string> ca_bundle_;
  std::string no_proxy_;
  std::optional<Error> setup_error_;
  std::atomic<std::uint64_t> last_id_{0};

  std::mutex commands_m_;
  std::deque<Command> commands_;
  bool stopping_ = false;
  bool running_ = false;  // the thread was started; under commands_m_

  std::unordered_map<std::uint64_t, std::unique_ptr<Active>> active_;  // driver thread only
  std::thread thread_;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------

namespace {

// Marks the state as ended first, so the reader learns of it without waiting for the driver.
// Unlike finish_state(), it drops buffered bytes, so the next try_next() returns the error
// straight away.
void cancel_state(const std::shared_ptr<detail::TransferState>& state) {
  {
    std::lock_guard lock(state->m);
    if (state->finished) return;
    state->finished = true;
    state->error = cancelled_error(state->host);
    state->body.clear();
    state->notify();
  }
  // The driver closes the connection; the reader does not wait for that.
  if (auto driver = state->driver.lock()) driver->submit(detail::Driver::Cancel{state->id});
}

}  // namespace

Transfer::Transfer(std::shared_ptr<detail::TransferState> state, CancelToken token)
    : state_(std::move(state)), token_(std::move(token)) {
  // The callback holds a weak pointer, so a long-lived token does not keep the states of past
  // requests in memory.
  std::weak_ptr<detail::TransferState> weak = state_;
  subscription_ = token_.subscribe([weak] {
    if (auto s = weak.lock()) cancel_state(s);
  });
}

Transfer::~Transfer() {
  {
    // The waker may point into the reader's state, which is going away with this handle.
    std::lock_guard lock(state_->m);
    // Wakers run under this mutex, so once the lock is held none is in progress and none can start
    // later.
    state_->waker = nullptr;
  }
  token_.unsubscribe(subscription_);
  cancel();
}

const std::string& Transfer::host() const { return state_->host; }

std::optional<Result<ResponseHead>> Transfer::try_head() {
  std::lock_guard lock(state_->m);
  // The head is tested before the end, so a response that failed midway through its body still
  // yields its head.
  if (state_->head) return Result<ResponseHead>(*state_->head);
  if (state_->finished) {
    if (state_->error) return Result<ResponseHead>(*state_->error);
    return Result<ResponseHead>(
        make_error(ErrorKind::Other, "the response from " + state_->host + " ended before its headers"));
  }
  return std::nullopt;
}

std::optional<Result<std::optional<std::string>>> Transfer::try_next() {
  using R = Result<std::optional<std::string>>;
  bool resume = false;
  std::optional<R> out;
  {
    std::lock_guard lock(state_->m);
    auto& s = *state_;
    if (!s.body.empty()) {
      std::string taken;
      taken.swap(s.body);
      // One Resume is enough per pause; the flag stops further reads from queuing more until the
      // driver has handled it.
      if (s.paused && !s.resume_requested) {
        s.resume_requested = true;
        resume = true;
      }
      out.emplace(std::optional<std::string>(std::move(taken)));
    } else if (s.finished) {
      if (s.error) {
        out.emplace(*s.error);
      } else {
        out.emplace(std::optional<std::string>());
      }
    }
  }
  if (resume) {
    if (auto driver = state_->driver.lock()) driver->submit(detail::Driver::Resume{state_->id});
  }
  return out;
}

Result<ResponseHead> Transfer::wait_head() {
  {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return state_->head.has_value() || state_->finished; });
  }
  // The lock is released before try_head() takes it again. The result still exists then, because
  // neither the head nor the finished flag is ever reset.
  return *try_head();
}

Result<std::optional<std::string>> Transfer::wait_next() {
  {
    std::unique_lock lock(state_->m);
    state_->cv.wait(lock, [&] { return !state_->body.empty() || state_->finished; });
  }
  return *try_next();
}

void Transfer::set_waker(std::function<void()> waker) {
  std::lock_guard lock(state_->m);
  state_->waker = std::move(waker);
  // Covers news that arrived before the waker was set, which would otherwise go unannounced. This
  // call runs on the caller's thread.
  if (state_->waker && state_->has_news()) state_->waker();
}

void Transfer::cancel() { cancel_state(state_); }

// ---------------------------------------------------------------------------------------------

Engine::Engine(EngineOptions options) : driver_(std::make_shared<detail::Driver>(std::move(options))) {}

// Stops the driver explicitly, since a cancel or resume on another thread may briefly hold a
// reference that delays its destructor.
Engine::~Engine() { driver_->stop(); }

const EngineOptions& Engine::options() const { return driver_->options(); }

std::unique_ptr<Transfer> Engine::start(Request request) {
  auto state = std::make_shared<detail::TransferState>();
  state->id = driver_->next_id();
  // At least 1, because a limit of 0 would pause on an empty body, and try_next() asks for a
  // resume only when it takes bytes.
  state->buffer_limit = std::max<std::size_t>(driver_->options().body_buffer_limit, 1);
  state->driver = driver_;
  // The first request opens libcurl; the host is read with it.
  std::optional<Error> error = driver_->ensure_started();
  if (!error) {
    state->host = host_label(request.url);
    error = validate(request, state->host);
  }
  if (state->host.empty()) state->host = "the server";
  // Subscribing first: a token that is already cancelled ends the request before it is queued.
  auto transfer = std::make_unique<Transfer>(state, request.cancel);
  // Held from the finished check until the Add is queued. A cancel on another thread thus comes
  // either before, and nothing is queued, or after, and its Cancel follows the Add in the queue.
  // It is taken after the Transfer is built, because a cancelled token may lock the same mutex
  // there.
  std::lock_guard lock(state->m);
  if (state->finished) return transfer;
  if (!error && !driver_->submit(detail::Driver::Add{state, std::move(request)})) {
    error = cancelled_error(state->host);
  }
  if (error) {
    // No notification is needed, as the caller does not have the handle yet; a waker set later
    // fires at once because the state has news.
    state->finished = true;
    state->error = std::move(error);
  }
  return transfer;
}

}  // namespace tavik::http
