/*
 * Gives each capture the target the test has set and stores text insertions and Return presses
 * without sending any input. Inserting does not consult the scripted target: the one passed in is
 * recorded, even when empty.
 */
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/TextInsertion.h"

namespace wistrel::test {

// Hands out a scripted target and records the insertions.
class FakeTextInsertion : public TextInsertion {
public:
    struct Insertion {
        std::string text;
        std::optional<SessionTarget> target;
    };

    std::optional<SessionTarget> captureCurrentTarget() override {
        ++captures;
        return target;
    }
    void insert(const std::string& text, const std::optional<SessionTarget>& into) override {
        insertions.push_back(Insertion{text, into});
    }
    bool isPastePreferred(const std::string& bundleIdentifier) const override {
        // An exact match on the whole identifier.
        return pastePreferred.count(bundleIdentifier) > 0;
    }

    // Kept apart from `insertions`, so the order between an insertion and a Return press is not
    // recorded.
    void simulateReturn(const std::optional<SessionTarget>& into) override { returns.push_back(into); }

    std::optional<SessionTarget> target;
    std::vector<std::optional<SessionTarget>> returns;
    std::set<std::string> pastePreferred{"org.alacritty", "org.mozilla.firefox"};
    std::vector<Insertion> insertions;
    int captures = 0;
};

}  // namespace wistrel::test
