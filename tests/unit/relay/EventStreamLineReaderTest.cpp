#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Services/EventStreamLineReader.h"

namespace wistrel {
namespace {

// Feeds the chunks in order and returns every line, the final unterminated
// one included.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks) {
    EventStreamLineReader reader;
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) EXPECT_TRUE(reader.feed(chunk, lines));
    if (auto last = reader.finish()) lines.push_back(*last);
    return lines;
}

TEST(EventStreamLineReader, SplitsAtEveryKindOfLineEndAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"LF, CR and CR LF", {"a\nb\rc\r\nd\n"}, {"a", "b", "c", "d"}},
        {"CR LF split between chunks", {"a\r", "\nb\n"}, {"a", "b"}},
        {"CR at a chunk end, then a new line", {"a\r", "b\n"}, {"a", "b"}},
        {"CR CR is an empty line between", {"a\r\rb\n"}, {"a", "", "b"}},
        {"empty lines are kept", {"\n\ndata: x\n"}, {"", "", "data: x"}},
        {"a line over many chunks", {"da", "ta: ", "{}", "\n"}, {"data: {}"}},
        {"no final line break", {"a\nlast"}, {"a", "last"}},
        {"final CR only", {"a\r"}, {"a"}},
        {"empty chunks change nothing", {"", "a", "", "\n", ""}, {"a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linesOf(c.chunks), c.lines) << c.name;
    }
}

TEST(EventStreamLineReader, DecodesUtf8OnlyOnceTheLineIsWhole) {
    // "é" (C3 A9) and "中" (E4 B8 AD) split between chunks.
    EXPECT_EQ(linesOf({"caf\xC3", "\xA9 \xE4", "\xB8", "\xAD\n"}), std::vector<std::string>{"caf\xC3\xA9 \xE4\xB8\xAD"});
    // Bytes that are not UTF-8 become U+FFFD and do not stop the stream.
    EXPECT_EQ(linesOf({"a\xFF" "b\nnext\n"}), (std::vector<std::string>{"a\xEF\xBF\xBD" "b", "next"}));
}

TEST(EventStreamLineReader, FailsOnceALineExceedsTheLimit) {
    EventStreamLineReader reader(8);
    std::vector<std::string> lines;
    EXPECT_TRUE(reader.feed("12345678\n1234", lines));  // exactly at the limit is fine
    EXPECT_EQ(lines, std::vector<std::string>{"12345678"});
    EXPECT_FALSE(reader.feed("56789", lines));  // 9 bytes without a break
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.feed("\nok\n", lines));
    EXPECT_FALSE(reader.finish());
    EXPECT_EQ(lines.size(), 1u);

    EventStreamLineReader single(8);
    EXPECT_FALSE(single.feed("123456789\n", lines));  // too long even with its break in the chunk
}

TEST(EventStreamLineReader, DefaultLimitIsOneMebibyte) {
    EventStreamLineReader reader;
    std::vector<std::string> lines;
    const std::string mebibyte(1024 * 1024, 'x');
    EXPECT_TRUE(reader.feed(mebibyte, lines));
    EXPECT_TRUE(reader.feed("\n", lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), mebibyte.size());
    EXPECT_TRUE(reader.feed(mebibyte, lines));
    EXPECT_FALSE(reader.feed("x", lines));
}

}  // namespace
}  // namespace wistrel
