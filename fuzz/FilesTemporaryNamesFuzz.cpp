// Reads arbitrary bytes as the name of a file found beside one of ours, as the sweeps of killed
// writers' temporaries do: only a name of the temporaries' form is ever taken, and never one of
// this (living) process.
#include "fuzz/FuzzCheck.h"
#include "platform/files/SafeWrite.h"

#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const bool ended = platform::files::isEndedTemporary(name);
    fuzzing::check(!ended || name.find(".orvix-") != std::string::npos);
    // The same name as this process would write it is never a killed writer's.
    const size_t mark = name.rfind(".orvix-");
    if (mark != std::string::npos && mark > 0) {
        const std::string ours = name.substr(0, mark) + ".orvix-" + std::to_string(::getpid()) + "-aB3dE9";
        fuzzing::check(!platform::files::isEndedTemporary(ours));
    }
    return 0;
}
