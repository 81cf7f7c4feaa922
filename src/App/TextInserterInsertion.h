/*
 * Declares the stateless link between the session and TextInserter: a target captured at the start
 * is passed back to insert and simulateReturn.
 */
#pragma once

#include "App/TextInsertion.h"

namespace wistrel {

// The session's text insertion through TextInserter.
class TextInserterInsertion : public TextInsertion {
public:
    std::optional<SessionTarget> captureCurrentTarget() override;
    void insert(const std::string& text, const std::optional<SessionTarget>& target) override;
    bool isPastePreferred(const std::string& bundleIdentifier) const override;
    void simulateReturn(const std::optional<SessionTarget>& target) override;
};

}  // namespace wistrel
