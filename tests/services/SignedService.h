// The signing side of a scripted content service: the controller's own
// device key serves as the service key, so that the sessions it opens check
// out, and every answer hands out the next of a few signed authorizations.
#ifndef TESTS_SERVICES_SIGNEDSERVICE_H
#define TESTS_SERVICES_SIGNEDSERVICE_H

#include <cstddef>
#include <string>
#include <vector>

struct SignedService {
    std::string keyXml;  // the SecurityInit answer's body
    std::vector<std::string> tokens, signatures;
    size_t issued = 0;

    // Inside the kernel: the board's device key and the signed tokens.
    void Make();
    // "200 OK" with the body, the extra header lines and the next signed
    // authorization.
    std::string Signed(const std::string& body, const std::string& extra = "");
};

#endif
