/*
 * Gives each thread its own generator, so calls need no lock, and raises the lower-case digits
 * that Boost writes.
 */
#include "Utils/Uuid.h"

#include <cctype>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace wistrel {

std::string makeUpperCaseUuid() {
    thread_local boost::uuids::random_generator generator;
    std::string text = boost::uuids::to_string(generator());
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace wistrel
