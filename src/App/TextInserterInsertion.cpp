/*
 * Passes the session's insertion calls to TextInserter's static functions; the captured target is
 * handed back by the caller, not remembered here.
 */
#include "App/TextInserterInsertion.h"

namespace wistrel {

std::optional<SessionTarget> TextInserterInsertion::captureCurrentTarget() {
    return TextInserter::captureCurrentTarget();
}

void TextInserterInsertion::insert(const std::string& text, const std::optional<SessionTarget>& target) {
    TextInserter::insert(text, target);
}

bool TextInserterInsertion::isPastePreferred(const std::string& bundleIdentifier) const {
    // An exact match against the set, so an identifier differing in any character isn't
    // paste-preferred.
    return TextInserter::pastePreferredBundleIdentifiers().count(bundleIdentifier) > 0;
}

void TextInserterInsertion::simulateReturn(const std::optional<SessionTarget>& target) {
    TextInserter::simulateReturn(target);
}

}  // namespace wistrel
