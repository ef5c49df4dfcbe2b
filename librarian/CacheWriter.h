// Where the cache files an instance writes as it closes go (the banks' caches, the remote sets').
// Written at once by default; in the plug-in, whose instances close on the host's thread inside
// its close, the writes are handed to the retirement thread (model/DeviceRetirement.h) and the
// host goes on. Handed writes run in the order handed, after the units closed before them; a
// process that exits, or a library that is unloaded, finishes them first
// (DeviceRetirement::hurry), so no cache is lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CacheWriter {

// Off the closing thread from now on (true), or at once (false, the default).
void setOffThread(bool offThread);
bool offThread();

// Writes `image` to `path` atomically. A file that cannot be written posts a user notice naming
// it (`what`, e.g. "bank cache"), the reason and `consequence`; an empty path (no folder for it) is
// skipped and traced.
void write(std::string path, std::vector<uint8_t> image, std::string what, std::string consequence = {});

} // namespace CacheWriter
