#pragma once

#include <string>

namespace wistrel {

// The log's last defence against credentials written by mistake: the text
// with "[redacted]" in place of
// - the value of every `token=` key (any case, also as the end of a longer key
//   such as access_token=);
// - the credential after "Bearer" (any case) and white space;
// - every JSON Web Token: three base64url parts joined by ".", the first two
//   beginning with "eyJ" (the encoding of `{"`, as a JSON object begins) and
//   the third, the signature, possibly empty.
std::string redactCredentials(std::string text);

}  // namespace wistrel
