#pragma once

#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

namespace wistrel {

// The network thread of the process: one io_context run by one thread, and the
// TLS client context every connection uses (system CA store, peer verification
// on). Sockets keep one strand each on this context.
class NetworkThread {
public:
    NetworkThread();
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    boost::asio::io_context& context() { return io_; }
    boost::asio::ssl::context& tls() { return tls_; }
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // The process-wide instance, started on first use and never destroyed, so
    // sockets may still finish their work while the process shuts down. Its
    // thread is stopped and joined at exit, before OpenSSL cleans up.
    static NetworkThread& shared();

private:
    // Stops the loop and joins its thread (unless called on it).
    void halt();

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace wistrel
