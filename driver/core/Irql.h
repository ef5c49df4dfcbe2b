// The current interrupt request level, as the kernel tracks it per thread.
#pragma once

#include <cstdint>

constexpr uint8_t kPassiveLevel = 0;
constexpr uint8_t kApcLevel = 1;
constexpr uint8_t kDispatchLevel = 2;

uint8_t getCurrentIrql();
