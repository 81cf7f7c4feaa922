#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include "support/net/FakeRelay.h"
#include "support/net/FakeWebSocketUpgrade.h"

namespace wistrel::test {

// The relay's speech socket: takes the audio until the empty message that
// ends it (counting its bytes into `bytes` when given), then answers with the
// final transcript.
inline void answerSpeechWith(FakeRelay& relay, std::string transcript,
                             std::shared_ptr<std::atomic<std::size_t>> bytes = nullptr) {
    relay.setWebSocketHandler("/ws/asr", [transcript, bytes](FakeWebSocketUpgrade& upgrade) {
        auto& socket = upgrade.accept();
        for (;;) {
            boost::beast::flat_buffer buffer;
            socket.read(buffer);
            if (buffer.size() == 0) break;
            if (bytes) *bytes += buffer.size();
        }
        socket.text(true);
        socket.write(boost::asio::buffer(nlohmann::json{{"text", transcript}, {"is_final", true}}.dump()));
        socket.close(boost::beast::websocket::close_code::normal);
    });
}

}  // namespace wistrel::test
