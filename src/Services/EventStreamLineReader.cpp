/*
 * Cuts a byte stream into lines, keeping the unfinished tail in `partial_` between feed() calls
 * until a line break or finish() completes it. Exceeding the limit fails the reader for good,
 * after which finish() returns nothing.
 */
#include "Services/EventStreamLineReader.h"

#include "Utils/UnicodeText.h"

namespace wistrel {

bool EventStreamLineReader::feed(std::string_view bytes, std::vector<std::string>& lines) {
    if (failed_) return false;
    std::size_t pos = 0;
    if (afterCR_ && !bytes.empty()) {
        afterCR_ = false;
        if (bytes.front() == '\n') pos = 1;
    }
    while (pos < bytes.size()) {
        const auto end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            if (partial_.size() + (bytes.size() - pos) > maxLineBytes_) {
                failed_ = true;
                partial_.clear();
                return false;
            }
            partial_.append(bytes.substr(pos));
            break;
        }
        if (partial_.size() + (end - pos) > maxLineBytes_) {
            failed_ = true;
            partial_.clear();
            return false;
        }
        partial_.append(bytes.substr(pos, end - pos));
        lines.push_back(UnicodeText::toValidUtf8(partial_));
        partial_.clear();
        pos = end + 1;
        if (bytes[end] == '\r') {
            if (pos < bytes.size()) {
                if (bytes[pos] == '\n') ++pos;
            } else {
                // The line is already complete, so the next non-empty chunk only has to swallow a
                // leading LF: "a\r" followed by "\nb\n" gives "a" and "b", with no empty line
                // between them.
                afterCR_ = true;
            }
        }
    }
    return true;
}

std::optional<std::string> EventStreamLineReader::finish() {
    if (failed_ || partial_.empty()) return std::nullopt;
    std::string line = UnicodeText::toValidUtf8(partial_);
    partial_.clear();
    return line;
}

}  // namespace wistrel
