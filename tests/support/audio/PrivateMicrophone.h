#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/AudioInput.h"
#include "Platform/Linux/PortAudioInput.h"

namespace wistrel::test {

// The standard output of a shell command that exited with 0.
inline std::optional<std::string> commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

// The real input, counting the buffers it delivers: a caller can tell "no
// chunk because of silence" from "no audio at all", and start playing only
// once the microphone delivers.
class CountingInput : public AudioInput {
public:
    void prepare() override { real_.prepare(); }
    Result<AudioInputFormat> defaultFormat() override { return real_.defaultFormat(); }
    Result<void> start(double rate, std::size_t frames, FrameHandler handler) override {
        return real_.start(rate, frames, [this, handler = std::move(handler)](const float* data, std::size_t count) {
            ++buffers;
            handler(data, count);
        });
    }
    void stop() override { real_.stop(); }
    bool isRunning() const override { return real_.isRunning(); }

    std::atomic<int> buffers{0};

private:
    PortAudioInput real_;
};

// A PulseAudio null sink of this process whose monitor is its default source
// (PULSE_SOURCE) while it lives: audio other tests play into the shared
// virtual microphone never reaches it.
class PrivateMicrophone {
public:
    explicit PrivateMicrophone(const std::string& prefix) : sink_(prefix + "_" + std::to_string(::getpid())) {
        if (auto module = commandOutput("pactl load-module module-null-sink sink_name=" + sink_ + " rate=48000")) {
            module_ = std::stoi(*module);
            ::setenv("PULSE_SOURCE", (sink_ + ".monitor").c_str(), 1);
        }
    }

    ~PrivateMicrophone() {
        ::unsetenv("PULSE_SOURCE");
        if (module_ >= 0) commandOutput("pactl unload-module " + std::to_string(module_));
    }

    PrivateMicrophone(const PrivateMicrophone&) = delete;
    PrivateMicrophone& operator=(const PrivateMicrophone&) = delete;

    // Whether the sink was made (PulseAudio runs).
    bool ok() const { return module_ >= 0; }

    // Plays the file in real time (a .raw file as 16 kHz s16le mono); returns
    // once it has been played.
    bool play(const std::string& file) const {
        const bool raw = file.ends_with(".raw");
        const std::string command = "paplay --device=" + sink_ +
                                    (raw ? " --raw --rate=16000 --channels=1 --format=s16le " : " ") + file;
        return std::system(command.c_str()) == 0;
    }

private:
    std::string sink_;
    int module_ = -1;
};

}  // namespace wistrel::test
