#pragma once

#include <string>

namespace wistrel {

// A skill of the relay server's enhancement service.
struct Skill {
    // The identifier the enhancement service uses, e.g. "translate".
    std::string id;
    std::string name;
    // Set when the relay server reports this skill for the running enhancement.
    bool isRecommended = false;

    friend bool operator==(const Skill&, const Skill&) = default;
};

}  // namespace wistrel
