/*
 * Masks credential-shaped text in three passes over one string: values after `token=`, then bearer
 * credentials, then bare web tokens. Each pass scans forwards and resumes behind the marker it has
 * inserted, so it does not examine its own output. A web token that follows one of the two key
 * words is already masked when the last pass runs.
 */
#include "Services/LogRedaction.h"

#include <algorithm>
#include <string_view>

namespace wistrel {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Plain range checks do not depend on the locale, and the bytes of non-ASCII UTF-8 characters fail
// them.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isBase64UrlChar(char c) { return isAsciiAlnum(c) || c == '-' || c == '_'; }
// RFC 7235 token68, without its trailing "=" padding.
bool isToken68Char(char c) { return isBase64UrlChar(c) || c == '.' || c == '~' || c == '+' || c == '/'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `key` (lower case) next occurs in `text` from `from`, in any case.
std::size_t findNoCase(const std::string& text, std::string_view key, std::size_t from) {
    const auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), key.begin(), key.end(),
                                [](char a, char b) { return lowerAscii(a) == b; });
    return at == text.end() ? std::string::npos : static_cast<std::size_t>(at - text.begin());
}

std::size_t skipWhile(const std::string& text, std::size_t at, bool (*accept)(char)) {
    while (at < text.size() && accept(text[at])) ++at;
    return at;
}

void redactTokenParameters(std::string& text) {
    static constexpr std::string_view key = "token=";
    static constexpr std::string_view valueEnds = "&# \t\r\n\"'<>,;";
    std::size_t at = 0;
    while ((at = findNoCase(text, key, at)) != std::string::npos) {
        const std::size_t valueStart = at + key.size();
        std::size_t valueEnd = text.find_first_of(valueEnds, valueStart);
        if (valueEnd == std::string::npos) valueEnd = text.size();
        // Moving to the value even when it is empty keeps the loop advancing.
        // "access_token=abc&x=1" becomes "access_token=[redacted]&x=1", and "token=&x=1" stays as
        // it is.
        at = valueStart;
        if (valueEnd > valueStart) {
            text.replace(valueStart, valueEnd - valueStart, kRedacted);
            at += kRedacted.size();
        }
    }
}

void redactBearerCredentials(std::string& text) {
    static constexpr std::string_view scheme = "bearer";
    std::size_t at = 0;
    while ((at = findNoCase(text, scheme, at)) != std::string::npos) {
        const bool wordStart = at == 0 || !isAsciiAlnum(text[at - 1]);
        const std::size_t valueStart = skipWhile(text, at + scheme.size(), [](char c) { return c == ' ' || c == '\t'; });
        // Advancing before the checks lets every `continue` make progress. It also makes
        // `valueStart == at` mean that no white space followed the word, as in "bearers".
        at += scheme.size();
        if (!wordStart || valueStart == at) continue;
        std::size_t valueEnd = skipWhile(text, valueStart, isToken68Char);
        if (valueEnd == valueStart) continue;
        valueEnd = skipWhile(text, valueEnd, [](char c) { return c == '='; });
        text.replace(valueStart, valueEnd - valueStart, kRedacted);
        at = valueStart + kRedacted.size();
    }
}

// The end of the JSON Web Token that starts at `at`, or npos.
std::size_t webTokenEnd(const std::string& text, std::size_t at) {
    std::size_t end = at;
    for (int part = 0; part < 2; ++part) {
        // After a final dot `end` equals the text's size, which compare() accepts; the empty rest
        // simply does not match. "eyJa.eyJb." passes both rounds, while "eyJa.b.c" fails the
        // second.
        if (text.compare(end, 3, "eyJ") != 0) return std::string::npos;
        end = skipWhile(text, end, isBase64UrlChar);
        if (end >= text.size() || text[end] != '.') return std::string::npos;
        ++end;
    }
    return skipWhile(text, end, isBase64UrlChar);
}

void redactWebTokens(std::string& text) {
    std::size_t at = 0;
    while ((at = text.find("eyJ", at)) != std::string::npos) {
        // A prefix inside a longer base64url run, as in "xeyJ", does not begin a token.
        const bool partStart = at == 0 || !isBase64UrlChar(text[at - 1]);
        const std::size_t end = partStart ? webTokenEnd(text, at) : std::string::npos;
        if (end == std::string::npos) {
            at += 3;
            continue;
        }
        text.replace(at, end - at, kRedacted);
        at += kRedacted.size();
    }
}

}  // namespace

std::string redactCredentials(std::string text) {
    redactTokenParameters(text);
    redactBearerCredentials(text);
    redactWebTokens(text);
    return text;
}

}  // namespace wistrel
