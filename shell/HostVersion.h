// The host program's version as one number, from the product version of its version information:
// first part x 1,000 + second x 100 + third (5.5.2.1 gives 5,502). 1 when the program has no
// version information (a Linux program has none unless one was registered) or a query fails.
#pragma once

#include <cstdint>

int32_t GetHostVersion();
