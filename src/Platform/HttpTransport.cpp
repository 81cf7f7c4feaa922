/*
 * Gives transport failures their fixed texts and looks up headers by name. An error is built from
 * domain, code and text but recognised by domain and code alone, so rewording a text breaks no
 * check.
 */
#include "Platform/HttpTransport.h"

#include <algorithm>
#include <cctype>

namespace wistrel {

namespace {

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. The casts
// matter because tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const char* describe(HttpErrorCode code) {
    switch (code) {
        case HttpErrorCode::invalidURL: return "unsupported URL";
        case HttpErrorCode::cannotResolve: return "A server with the specified hostname could not be found.";
        case HttpErrorCode::cannotConnect: return "Could not connect to the server.";
        case HttpErrorCode::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case HttpErrorCode::timedOut: return "The request timed out.";
        case HttpErrorCode::connectionLost: return "The network connection was lost.";
        case HttpErrorCode::badResponse: return "The server returned a response that could not be read.";
        case HttpErrorCode::invalidRequest: return "The request could not be sent.";
    }
    // Reached only by a value outside the enumeration.
    return "The network request failed.";
}

}  // namespace

// A header present with an empty value gives an empty string, which callers can tell from none.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.name, name)) return header.value;
    }
    return std::nullopt;
}

Error httpError(HttpErrorCode code) { return Error(kHttpErrorDomain, static_cast<int>(code), describe(code)); }

bool isHttpError(const Error& error, HttpErrorCode code) {
    return error.is(kHttpErrorDomain, static_cast<int>(code));
}

}  // namespace wistrel
