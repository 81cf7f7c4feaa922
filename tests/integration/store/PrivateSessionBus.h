#pragma once

#include <filesystem>
#include <string>

#include <QProcess>

namespace wistrel::test {

// A D-Bus session bus of the test's own with no service files, so nothing is
// activated on it; stopped when it goes. Its socket lives in `dir`.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& dir);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the bus did not start.
    const std::string& address() const { return address_; }

private:
    QProcess daemon_;
    std::string address_;
};

}  // namespace wistrel::test
