/*
 * Draws from a generator kept per thread, so no lock is needed, then upper-cases Boost's text;
 * dashes and decimal digits pass through unchanged.
 */
#include "Utils/UuidText.h"

#include <algorithm>
#include <cctype>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace wistrel {

std::string newUuidText() {
    thread_local boost::uuids::random_generator generator;
    std::string text = boost::uuids::to_string(generator());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace wistrel
