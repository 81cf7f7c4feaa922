#pragma once

#include <string>
#include <vector>

namespace wistrel::test {

// A self-signed certificate made in memory for TLS tests (EC P-256, valid for
// a day), as PEM text. It is its own CA: a client that trusts `certificatePem`
// accepts it for exactly the names given.
struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;

    // names: "DNS:localhost", "IP:127.0.0.1", ...
    static TestCertificate selfSigned(const std::vector<std::string>& subjectAltNames);
};

}  // namespace wistrel::test
