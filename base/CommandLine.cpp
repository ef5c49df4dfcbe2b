/*
 * Sorts argv into operands, a help request or a refusal in a single pass, then settles in run_ and
 * exitCode_ whether the program goes on. The pass ends at the first refusal, and both early
 * endings empty operands_, so operands are left only when run() is true.
 */
#include "base/CommandLine.h"

#include "platform/win32/Console.h"

namespace Ardent {

CommandLine::CommandLine(int argc, const char* const* argv, const char* program, const char* usage,
                         size_t mostOperands, std::FILE* out, std::FILE* err) {
    win32::setConsoleName(program);
    bool help = false, optionsEnded = false;
    std::string refusal;
    for (int i = 1; i < argc && refusal.empty(); ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            help = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" has size 1 and goes on as an operand; "-x" is refused unless "--" came
            // before it.
            refusal = "unknown option \"" + arg + "\"";
        } else if (operands_.size() < mostOperands) {
            operands_.push_back(arg);
        } else {
            refusal = "unexpected argument \"" + arg + "\"";
        }
    }
    // A refusal wins over help: a line that also holds a mistake is not run in any part.
    if (!refusal.empty()) {
        std::fprintf(err, "%s: %s\n%s", program, refusal.c_str(), usage);
        run_ = false;
        exitCode_ = 2;
        operands_.clear();
    } else if (help) {
        std::fputs(usage, out);
        run_ = false;
        exitCode_ = 0;
        operands_.clear();
    }
}

} // namespace Ardent
