// tavik_model_server: the scripted model server as a process, for tests that run the program
// (or another client) separately.
//
//   tavik_model_server --script script.json [--record requests.jsonl] [--port 0]
//                      [--until-stdin-closes] [--websocket | --websocket-tls]
//
// Prints the port on the first line of standard output, then serves until SIGTERM or SIGINT
// (and, with --until-stdin-closes, until standard input ends, so that a parent that dies never
// leaves it behind). With --record, every messages request is appended to the file as
// one JSON line ({"method","path","headers","body"}) before it is answered.
//
// With --websocket a second line holds the port of a server that speaks the Responses API over
// WebSocket (an upgrade on /v1/responses; each "response.create" frame is answered from the same
// script and recorded with method "WS") and relays plain HTTP requests to the first port, so a
// provider pointed at http://127.0.0.1:<second port>/v1 can use either transport.
// --websocket-tls serves that second port over TLS (https://127.0.0.1:<second port>/v1), with a
// certificate from a throw-away authority whose PEM file is named on a third line.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/model_server/model_server.hpp"
#include "support/model_server/websocket.hpp"

namespace {

int usage(const char* message) {
  std::fprintf(stderr,
               "tavik_model_server: %s\nusage: tavik_model_server --script FILE [--record FILE] [--port 0] "
               "[--until-stdin-closes] [--websocket | --websocket-tls]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, record_path;
  bool until_stdin_closes = false;
  bool websocket = false;
  bool websocket_tls = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--script" || arg == "--record" || arg == "--port") && i + 1 >= argc) {
      return usage(("missing value after " + arg).c_str());
    }
    if (arg == "--script") {
      script_path = argv[++i];
    } else if (arg == "--record") {
      record_path = argv[++i];
    } else if (arg == "--websocket") {
      websocket = true;
    } else if (arg == "--websocket-tls") {
      websocket = websocket_tls = true;
    } else if (arg == "--until-stdin-closes") {
      until_stdin_closes = true;
    } else if (arg == "--port") {
      // The loopback server always takes a port the system picks; accepted for symmetry with 0.
      std::string port = argv[++i];
      if (port != "0") return usage("only --port 0 is supported (the system picks the port)");
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (script_path.empty()) return usage("--script FILE is required");

  std::ifstream in(script_path, std::ios::binary);
  if (!in) return usage(("cannot read the script file " + script_path).c_str());
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = tavik::testing::parse_script(text.str());
  if (!parsed.script) {
    std::fprintf(stderr, "tavik_model_server: %s: %s\n", script_path.c_str(), parsed.error.c_str());
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  ::signal(SIGPIPE, SIG_IGN);

  tavik::testing::ModelServer server(std::move(*parsed.script));
  std::mutex record_mutex;
  if (!record_path.empty()) {
    server.on_request([&](const tavik::testing::RecordedRequest& r) {
      std::lock_guard lock(record_mutex);
      std::ofstream out(record_path, std::ios::app | std::ios::binary);
      out << tavik::testing::request_to_json(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    });
    // Title requests go to a file of their own beside the record, so the record keeps the
    // turns' requests in their order.
    server.on_title_request([&, titles_path = record_path + ".titles"](const tavik::testing::RecordedRequest& r) {
      std::lock_guard lock(record_mutex);
      std::ofstream out(titles_path, std::ios::app | std::ios::binary);
      out << tavik::testing::request_to_json(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    });
  }
  std::unique_ptr<tavik::testing::ModelWebSocketServer> ws;
  if (websocket) ws = std::make_unique<tavik::testing::ModelWebSocketServer>(server, websocket_tls);
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  if (ws) std::printf("%u\n", static_cast<unsigned>(ws->port()));
  if (ws && websocket_tls) std::printf("%s\n", ws->ws().ca_file().c_str());
  std::fflush(stdout);

  if (until_stdin_closes) {
    std::thread stdin_watch([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    stdin_watch.detach();
  }

  int sig = 0;
  sigwait(&signals, &sig);
  return 0;
}
