#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wistrel {

// Splits the bytes of a server-sent event stream into text lines as they
// arrive. A line ends at LF, CR or CR LF, also when the pieces of a CR LF or
// of a UTF-8 sequence come in different chunks; the bytes of a line are
// decoded as UTF-8 only once it is whole (ill-formed sequences become U+FFFD).
class EventStreamLineReader {
public:
    static constexpr std::size_t kDefaultMaxLineBytes = 1024 * 1024;

    explicit EventStreamLineReader(std::size_t maxLineBytes = kDefaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Appends a chunk and adds every line it completes to `lines`. False once a
    // line grows beyond the limit; the reader then takes no more input.
    bool feed(std::string_view bytes, std::vector<std::string>& lines);

    // The body ended: the last line, when it has no line break of its own.
    std::optional<std::string> finish();

    bool failed() const { return failed_; }

private:
    std::size_t maxLineBytes_;
    std::string partial_;
    bool afterCR_ = false;
    bool failed_ = false;
};

}  // namespace wistrel
