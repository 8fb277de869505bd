/*
 * Checks where the ACP host agrees to listen: the endpoint defaults, the classification of host
 * names, and real binds on the loopback address.
 */
#include <gtest/gtest.h>

#include "acp/host/acp_host.hpp"
#include "acp/server/byte_stream.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::acp {
namespace {

TEST(ListenEndpoint, DefaultsToLoopback) {
  // A host alone does not ask for a listener; a port does, and 0 counts as one.
  EXPECT_FALSE(listen_endpoint(std::nullopt, std::string("::1")).has_value());
  auto endpoint = listen_endpoint(0, std::nullopt);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->host, "127.0.0.1");
  EXPECT_EQ(listen_endpoint(9, std::string("::1"))->host, "::1");
  for (const char* host : {"127.0.0.1", "127.8.9.1", "::1", "[::1]", "localhost"})
    EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "example.com", "192.168.1.2"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
  // Numeric hosts that would expose the port are refused before anything starts; names wait for
  // the address they resolve to.
  for (const char* host : {"0.0.0.0", "::", "[::]", "10.0.0.1", "::ffff:10.0.0.1", "192.168.1.2"})
    EXPECT_TRUE(is_exposed_listen_host(host)) << host;
  // "example.com" fails both tests: it is not known to be loopback, yet as a name it is not
  // refused at this stage.
  for (const char* host : {"127.0.0.1", "127.8.9.1", "::1", "[::1]", "localhost", "example.com"})
    EXPECT_FALSE(is_exposed_listen_host(host)) << host;
  const std::string refusal = exposed_listen_host_error("0.0.0.0", 7000).message();
  EXPECT_TRUE(refusal.starts_with("refusing to listen for ACP clients on 0.0.0.0: it is not a loopback address"))
      << refusal;
  // The refused port is carried into both suggested tunnels.
  EXPECT_NE(refusal.find("ssh -N -L 7000:127.0.0.1:7000"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("TCP:127.0.0.1:7000"), std::string::npos) << refusal;
}

TEST(TcpListener, BindsAndReportsTheChosenPortOrNamesTheFailure) {
  async::Runtime rt;
  // The ASSERT macros use a plain return, which a coroutine does not allow, so the body uses
  // EXPECT and an explicit co_return.
  rt.block_on([]() -> async::Task<void> {
    auto listener = co_await TcpListener::bind("127.0.0.1", 0);
    EXPECT_TRUE(listener.ok());
    if (!listener) co_return;
    const auto address = listener->local_address();
    EXPECT_TRUE(address.ok());
    EXPECT_TRUE(address->starts_with("127.0.0.1:"));
    // Binding to port 0 lets the system choose a free port, so the real one has to be read back.
    EXPECT_NE(listener->local_port(), 0);

    // The .invalid domain is reserved and never resolves. Resolvers may report that as an error or
    // as an empty result, so either message is accepted.
    auto bad = co_await TcpListener::bind("no-such-host.invalid", 0);
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().message().starts_with("failed to resolve ACP listen address no-such-host.invalid:0") ||
                bad.error().message().starts_with("ACP listen address no-such-host.invalid:0 resolved no addresses"))
        << bad.error().debug_string();
    auto exposed = co_await TcpListener::bind("0.0.0.0", 0);
    EXPECT_FALSE(exposed.ok());
    if (!exposed) EXPECT_TRUE(exposed.error().message().starts_with("refusing to listen for ACP clients on 0.0.0.0"));
    // The first listener is still open and holds this port, which makes the second bind fail.
    auto taken = co_await TcpListener::bind("127.0.0.1", listener->local_port());
    EXPECT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message(), "failed to bind ACP listener on " + *address);
  }());
}

}  // namespace
}  // namespace tavik::acp
