// Helpers shared by the test programs.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// The fresh ORVIX_ROOT of the running test.
inline std::string root() {
    const char* r = std::getenv("ORVIX_ROOT");
    return r ? r : "";
}

}  // namespace testsupport
