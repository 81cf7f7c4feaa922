/*
 * Turns each key request into a named, timed event in `events` instead of sending it to the
 * system. Times count from construction, or stay zero without a clock.
 */
#include "support/FakeKeySynthesizer.h"

namespace wistrel::test {

FakeKeySynthesizer::FakeKeySynthesizer(const Executor* clock)
    : clock_(clock), start_(clock ? clock->now() : TimePoint{}) {}

void FakeKeySynthesizer::record(std::string name) {
    events.push_back({clock_ ? clock_->now() - start_ : Duration{}, std::move(name)});
}

void FakeKeySynthesizer::releaseHeldModifiers() {
    // With nothing held no event is recorded, so a release in `events` means that modifiers were
    // down.
    if (held == 0) return;
    held = 0;
    record("release modifiers");
}

Result<void> FakeKeySynthesizer::postPaste(PasteChord chord) {
    // A failed request leaves no event behind; postReturn() does the same.
    if (failing) return Error("keys", 1, "No key event could be made.");
    record(chord == PasteChord::ctrlV ? "ctrl+v" : chord == PasteChord::ctrlShiftV ? "ctrl+shift+v" : "shift+insert");
    return {};
}

Result<void> FakeKeySynthesizer::postReturn(KeyDirection direction) {
    if (failing) return Error("keys", 1, "No key event could be made.");
    record(direction == KeyDirection::down ? "return down" : "return up");
    return {};
}

std::vector<std::string> FakeKeySynthesizer::names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

}  // namespace wistrel::test
