#pragma once

#include <string>
#include <vector>

#include "Platform/KeySynthesizer.h"
#include "Runtime/Executor.h"

namespace wistrel::test {

// Records every synthetic key event with the time of `clock` (an executor).
class FakeKeySynthesizer : public KeySynthesizer {
public:
    struct Event {
        Duration at;  // since the clock's start
        std::string name;  // "ctrl+v", "ctrl+shift+v", "return down", "return up", "release modifiers"

        friend bool operator==(const Event&, const Event&) = default;
    };

    explicit FakeKeySynthesizer(const Executor* clock = nullptr);

    bool canPostEvents() override { return available; }
    std::uint32_t heldModifiers() override { return held; }
    void releaseHeldModifiers() override;
    Result<void> postPaste(PasteChord chord) override;
    Result<void> postReturn(KeyDirection direction) override;

    std::vector<std::string> names() const;

    bool available = true;
    bool failing = false;
    std::uint32_t held = 0;
    std::vector<Event> events;

private:
    void record(std::string name);

    const Executor* clock_;
    TimePoint start_;
};

}  // namespace wistrel::test
