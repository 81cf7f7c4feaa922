/*
 * Checks that an HTTPS client accepts a server whose certificate it trusts and whose name matches
 * the URL, and refuses one that fails either test. A small TLS server runs on its own thread on a
 * loopback port, while the test thread sends requests through a BeastHttpTransport whose
 * NetworkThread holds the trusted authorities. What the server saw is read back from state shared
 * between the threads: the requested names under a mutex and the number of answers as an atomic. A
 * test adds an authority to the NetworkThread before it sends the request that relies on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "support/net/HttpRecorder.h"
#include "support/net/TestCertificate.h"

namespace wistrel::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Answers every request over TLS with 200 "ok", one connection at a time, and
// records the server name each client asked for.
class TlsServer {
public:
    explicit TlsServer(const TestCertificate& certificate) : tls_(asio::ssl::context::tls_server) {
        tls_.use_certificate_chain(asio::buffer(certificate.certificatePem));
        tls_.use_private_key(asio::buffer(certificate.privateKeyPem), asio::ssl::context::pem);
        // Port 0 lets the system pick a free port, so the number exists only after bind and is
        // read back from the acceptor.
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        // Started last, because run() uses the acceptor straight away. The socket already listens,
        // so a client can connect even before the thread reaches accept.
        thread_ = std::thread([this] { run(); });
    }
    ~TlsServer() {
        // accept blocks without a timeout, so the flag alone would not end the thread. The flag is
        // set first, then a throwaway connection wakes accept and run() leaves its loop. The join
        // has to finish before the members that run() uses are destroyed.
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket poke(io_);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
        thread_.join();
    }

    unsigned short port() const { return port_; }
    std::vector<std::string> serverNames() const {
        std::lock_guard lock(mutex_);
        return serverNames_;
    }
    int answered() const { return answered_; }

private:
    void run() {
        while (!stopping_) {
            boost::system::error_code ec;
            tcp::socket socket = acceptor_.accept(ec);
            if (ec || stopping_) continue;
            asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (ec) continue;
            const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
            {
                std::lock_guard lock(mutex_);
                // Stored before the request is read, so a client that has its answer will find its
                // name in the list. A client that sent no server name adds an empty string, which
                // keeps one entry per completed handshake.
                serverNames_.push_back(name ? name : "");
            }
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(stream, buffer, request, ec);
            if (ec) continue;
            http::response<http::string_body> response(http::status::ok, 11);
            response.body() = "ok";
            // The loop serves nobody else until it is back at accept, so a connection ends after
            // one answer.
            response.keep_alive(false);
            response.prepare_payload();
            http::write(stream, response, ec);
            if (!ec) ++answered_;
            stream.shutdown(ec);
        }
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    tcp::acceptor acceptor_{io_};
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> serverNames_;
    std::thread thread_;
};

Result<HttpResponse> get(HttpTransport& transport, const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = 5s;
    auto result = sendAndWait(transport, request);
    if (!result) return Error("test", 0, "no completion");
    return std::move(*result);
}

TEST(HttpTls, TrustedCertificateForTheNameSucceedsWithSni) {
    // Both entries are needed: the first request is checked against the DNS name, the second
    // against the IP address.
    const auto certificate = TestCertificate::selfSigned({"DNS:localhost", "IP:127.0.0.1"});
    TlsServer server(certificate);
    NetworkThread network;
    network.tls().add_certificate_authority(asio::buffer(certificate.certificatePem));
    BeastHttpTransport transport(network);

    const std::string port = std::to_string(server.port());
    auto byName = get(transport, "https://localhost:" + port + "/api/token");
    ASSERT_TRUE(byName.ok()) << byName.error().description();
    EXPECT_EQ(byName.value().status, 200);
    EXPECT_EQ(byName.value().body, "ok");

    auto byAddress = get(transport, "https://127.0.0.1:" + port + "/api/token");
    ASSERT_TRUE(byAddress.ok()) << byAddress.error().description();
    // SNI carries host names only, never an address.
    EXPECT_EQ(server.serverNames(), (std::vector<std::string>{"localhost", ""}));
}

TEST(HttpTls, CertificatesThatDoNotVerifyAreRefused) {
    const auto otherName = TestCertificate::selfSigned({"DNS:relay.example.com"});
    const auto rightName = TestCertificate::selfSigned({"DNS:localhost"});
    // Each case breaks one of the two checks and satisfies the other, so a refusal can be traced
    // to a single cause. The certificates are held by reference and must outlive the table.
    struct Case {
        const char* name;
        const TestCertificate& served;
        bool trusted;
    };
    const Case cases[] = {
        {"trusted, issued to another host", otherName, true},
        {"right host, issued by an unknown authority", rightName, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(c.served);
        // A new NetworkThread per case keeps the authority trusted in the first case out of the
        // second.
        NetworkThread network;
        if (c.trusted) network.tls().add_certificate_authority(asio::buffer(c.served.certificatePem));
        BeastHttpTransport transport(network);
        auto result = get(transport, "https://localhost:" + std::to_string(server.port()) + "/api/token");
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), HttpErrorCode::secureConnectionFailed))
            << result.error().description();
        // The refusal has to come during the handshake, before a request is answered.
        EXPECT_EQ(server.answered(), 0);
    }
}

}  // namespace
}  // namespace wistrel::test
