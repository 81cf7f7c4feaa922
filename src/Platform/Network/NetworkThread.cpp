#include "Platform/Network/NetworkThread.h"

#include <cstdlib>

namespace wistrel {

NetworkThread::NetworkThread()
    : io_(1),
      tls_(boost::asio::ssl::context::tls_client),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())) {
    tls_.set_default_verify_paths();
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);
    tls_.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                     boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                     boost::asio::ssl::context::no_tlsv1_1);
    thread_ = std::thread([this] { io_.run(); });
}

NetworkThread::~NetworkThread() { halt(); }

void NetworkThread::halt() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) {
        if (isCurrentThread()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

namespace {
NetworkThread* sharedInstance = nullptr;
}  // namespace

NetworkThread& NetworkThread::shared() {
    static NetworkThread* instance = [] {
        sharedInstance = new NetworkThread();
        // Registered once the TLS context has initialised OpenSSL, so it runs
        // before OpenSSL's own clean-up and before the statics registered
        // earlier go: the thread ends there, and no socket it still holds is
        // destroyed under the exit.
        std::atexit([] { sharedInstance->halt(); });
        return sharedInstance;
    }();
    return *instance;
}

}  // namespace wistrel
