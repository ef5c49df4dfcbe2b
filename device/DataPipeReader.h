// The reader's side of the data pipe's ring (DataPipeReaderRing in the client's memory): the driver
// writes received bytes at the write index and raises the held count; the reader takes bytes from
// the read index and lowers the held count with an atomic subtract, so neither update is lost.
// The header is shared with the driver, so every value is checked before it becomes an address: a
// ring whose size, indexes or held count are out of range yields nothing.
#pragma once

#include "driver/core/DriverInterface.h"

#include <cstdint>

// 16 <= size <= 32768: size stored, indexes and held count 0, data zeroed. Else false.
bool initReaderRing(DataPipeReaderRing& ring, uint32_t size);
// Takes up to n bytes into `destination` (none: the bytes are dropped); the bytes taken.
uint32_t readReaderRing(DataPipeReaderRing& ring, uint8_t* destination, uint32_t n);
// held = bytes waiting, free = size - held (both 0 for a damaged header).
void readerRingFill(const DataPipeReaderRing& ring, uint32_t& held, uint32_t& free);
