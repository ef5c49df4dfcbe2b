// DbgPrint and its capture.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// The kept lines are one fixed ring of text (kDebugKeptBytes) and a fixed ring of where each line
// sits in it: a line is copied once, and a full log takes new lines without touching the heap.
// The kept lines follow each other in the text ring, so the budget in bytes is also what it holds.
struct Line {
    // Stays below kDebugKeptBytes, so the text may start near the end of the ring and continue at
    // offset 0.
    uint32_t at; // offset of the line's first byte in the text ring
    uint32_t size;
};

// One process-wide log: record() appends under m, and the readers copy lines out under the same
// lock. Invariant: the kept lines occupy `bytes` consecutive bytes of the ring, counted from the
// start of line `first` and wrapping at the end.
struct Log {
    std::mutex m;
    // Owned here, plain pointers: this runs for every trace line, and smart pointers' accessors
    // are calls in the sanitized debug build.
    char* text = nullptr;  // kDebugKeptBytes, once the first line came
    Line* lines = nullptr; // kDebugKeptLines
    size_t first = 0;      // the oldest kept line
    size_t count = 0;
    size_t bytes = 0; // text held in the kept lines
    // Counts only lines evicted to make room. A clear sets it back to zero and does not count the
    // lines it discards.
    uint64_t dropped = 0;
    // Read once, when the log is first used; changing the variable later in the process has no
    // effect.
    bool echo = std::getenv("ORVIX_KERNEL_TRACE") != nullptr;

    // i counts from the oldest line, not from slot 0: with first = 4095, i = 1 is slot 0. The
    // caller holds m and keeps i below count.
    Line& at(size_t i) { return lines[(first + i) % platform::kernel::kDebugKeptLines]; }
    // Joins the two halves of a line that wraps. With at = 262100 and size = 100, the head is
    // 262144 - 262100 = 44 bytes and the other 56 come from the start of the ring.
    std::string lineText(const Line& line) const {
        constexpr size_t cap = platform::kernel::kDebugKeptBytes;
        const size_t head = std::min<size_t>(line.size, cap - line.at);
        std::string out(text + line.at, head);
        out.append(text, line.size - head); // the part that went round
        return out;
    }
};

// Created on first use and never destroyed, so threads that still print while the process exits
// find a live log.
Log& log() {
    static Log* l = new Log;
    return *l;
}

void appendUtf8(std::string& out, const WCHAR* s, size_t units) {
    out += platform::kernel::detail::toUtf8(s, units);
}

// Appends one line, evicting the oldest ones until both limits hold. The text is copied before it
// returns, so the caller's buffer need only last for the call.
void record(std::string_view line) {
    constexpr size_t cap = platform::kernel::kDebugKeptBytes;
    constexpr size_t keptLines = platform::kernel::kDebugKeptLines;
    auto& l = log();
    if (l.echo) std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
    // One line alone never takes more than the whole budget.
    const char* data = line.data();
    const size_t size = line.size() > cap ? cap : line.size();
    std::lock_guard<std::mutex> lk(l.m);
    // The rings are allocated by the first line, and again by the first line after
    // clearDebugLog().
    if (!l.text) {
        l.text = new char[cap];
        l.lines = new Line[keptLines];
    }
    char* text = l.text;
    Line* lines = l.lines;
    // Evicts until there is a free slot and enough free text. It ends because size is at most cap:
    // once the log is empty, bytes is 0 and any line fits.
    while (l.count > 0 && (l.count == keptLines || l.bytes + size > cap)) {
        l.bytes -= lines[l.first].size;
        l.first = (l.first + 1) % keptLines;
        --l.count;
        ++l.dropped;
    }
    // The new text starts right after the newest line: oldest offset 262000 plus 200 kept bytes
    // gives 262200 % 262144 = 56. An empty log restarts at 0, since slot `first` then describes no
    // kept line.
    const size_t at = l.count == 0 ? 0 : (lines[l.first].at + l.bytes) % cap;
    const size_t head = size < cap - at ? size : cap - at;
    std::memcpy(text + at, data, head);
    if (head < size) std::memcpy(text, data + head, size - head); // goes round the end
    lines[(l.first + l.count) % keptLines] = Line{static_cast<uint32_t>(at), static_cast<uint32_t>(size)};
    ++l.count;
    l.bytes += size;
}

} // namespace

namespace platform::kernel {

// Walks the format once, rebuilding each conversion in `piece` for the host's snprintf and taking
// arguments from ap in order. Each branch must take exactly the argument type the caller passed,
// or every later conversion reads the wrong one. A null format gives an empty string.
std::string formatDebug(const char* f, va_list ap) {
    std::string out;
    if (!f) return out;
    out.reserve(std::strlen(f) + 64);
    // Holds one converted piece at a time, so a number or %s result is cut at 511 characters.
    // Literal text, %c and %Z go straight to out and have no such limit.
    char buf[512];
    while (*f) {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        // Remembers the percent sign, so that an unknown or cut-off conversion can be copied out
        // unchanged.
        const char* start = f++;
        if (*f == '%') {
            out += '%';
            ++f;
            continue;
        }
        std::string piece = "%"; // one conversion, rebuilt for snprintf
        while (*f && std::string_view("-+ #0").find(*f) != std::string_view::npos)
            piece += *f++;
        if (*f == '*') {
            // The width is written into the piece as digits. A negative one works too: -5 gives
            // "%-5", which printf reads as left-justified.
            piece += std::to_string(va_arg(ap, int));
            ++f;
        } else {
            while (*f >= '0' && *f <= '9')
                piece += *f++;
        }
        if (*f == '.') {
            piece += *f++;
            if (*f == '*') {
                piece += std::to_string(va_arg(ap, int));
                ++f;
            } else {
                while (*f >= '0' && *f <= '9')
                    piece += *f++;
            }
        }
        enum { Int, Long64, Ptr, Wide, Short, Char } size = Int;
        if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            size = Long64, f += 3;
        } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
            f += 3;
        } else if (f[0] == 'l' && f[1] == 'l') {
            size = Long64, f += 2;
        } else if (f[0] == 'h' && f[1] == 'h') {
            size = Char, f += 2;
        } else if (*f == 'I' || *f == 'z' || *f == 't' || *f == 'j') {
            size = Ptr, ++f;
        } else if (*f == 'l') {
            ++f; // 32-bit on Windows
        } else if (*f == 'h') {
            size = Short, ++f;
        } else if (*f == 'w') {
            size = Wide, ++f;
        } else if (*f == 'L') {
            ++f;
        }
        char conv = *f;
        // The format ended inside a conversion: its text is kept as written and no value is
        // printed for it.
        if (!conv) {
            out += start;
            break;
        }
        ++f;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // Pointer-sized values are read as 64 bits, like %I64 and %ll.
            if (size == Long64 || size == Ptr) {
                piece += "ll";
                piece += conv;
                std::snprintf(buf, sizeof buf, piece.c_str(), va_arg(ap, long long));
            } else {
                int v = va_arg(ap, int);
                // Short arguments arrive promoted to int and are narrowed again here: 0x12345
                // under %hx prints 2345, and 0xFFFF under %hd prints -1.
                if (size == Short)
                    v = (conv == 'd' || conv == 'i') ? static_cast<short>(v) : static_cast<unsigned short>(v);
                if (size == Char)
                    v = (conv == 'd' || conv == 'i') ? static_cast<signed char>(v)
                                                     : static_cast<unsigned char>(v);
                piece += conv;
                std::snprintf(buf, sizeof buf, piece.c_str(), v);
            }
            out += buf;
            break;
        }
        case 'c':
        case 'C': {
            int v = va_arg(ap, int);
            // A wide character is one UTF-16 unit, converted on its own. Flags and width in
            // `piece` are not applied to either kind of character.
            if (size == Wide || conv == 'C') {
                WCHAR w = static_cast<WCHAR>(v);
                appendUtf8(out, &w, 1);
            } else {
                out += static_cast<char>(v);
            }
            break;
        }
        case 's':
        case 'S': {
            std::string text;
            if (size == Wide || conv == 'S') {
                auto* w = va_arg(ap, const WCHAR*);
                if (!w) {
                    text = "(null)";
                } else {
                    size_t n = 0;
                    while (w[n])
                        ++n;
                    appendUtf8(text, w, n);
                }
            } else {
                auto* s = va_arg(ap, const char*);
                text = s ? s : "(null)";
            }
            // Wide text is already converted at this point, so width and precision count bytes of
            // the converted text, not UTF-16 units.
            piece += 's';
            std::snprintf(buf, sizeof buf, piece.c_str(), text.c_str());
            out += buf;
            break;
        }
        case 'Z': {
            std::string text;
            if (size == Wide) {
                auto* u = va_arg(ap, const UNICODE_STRING*);
                // Length is in bytes, so a Length of 6 means 3 units. The count bounds the read;
                // no terminator is needed. A null pointer or buffer prints nothing, unlike %s.
                if (u && u->Buffer) appendUtf8(text, u->Buffer, u->Length / 2);
            } else {
                auto* a = va_arg(ap, const ANSI_STRING*);
                if (a && a->Buffer) text.assign(a->Buffer, a->Length);
            }
            out += text;
            break;
        }
        case 'p':
            piece += 'p';
            std::snprintf(buf, sizeof buf, piece.c_str(), va_arg(ap, void*));
            out += buf;
            break;
        case 'f':
        case 'g':
        case 'e':
        case 'F':
        case 'G':
        case 'E':
            piece += conv;
            std::snprintf(buf, sizeof buf, piece.c_str(), va_arg(ap, double));
            out += buf;
            break;
        default:
            // Copies from the percent sign through the unknown letter. No argument is taken for
            // the letter itself.
            out.append(start, f);
            break;
        }
    }
    return out;
}

// Returns copies made under the lock, so the result stays valid while other threads go on
// printing.
std::vector<std::string> debugLines() {
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.m);
    std::vector<std::string> out;
    out.reserve(l.count);
    for (size_t i = 0; i < l.count; ++i)
        out.push_back(l.lineText(l.at(i)));
    return out;
}

std::string debugText() {
    std::string all;
    for (auto& s : debugLines())
        all += s;
    return all;
}

// Searches the joined text, so a match may also run across the boundary between two calls' output.
bool debugContains(const std::string& text) {
    return debugText().find(text) != std::string::npos;
}

// Frees the rings as well as resetting the counters; the null pointers make record() allocate them
// again.
void clearDebugLog() {
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.m);
    delete[] l.text;
    delete[] l.lines;
    l.text = nullptr;
    l.lines = nullptr;
    l.first = 0;
    l.count = 0;
    l.bytes = 0;
    l.dropped = 0;
}

uint64_t debugLinesDropped() {
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.m);
    return l.dropped;
}

} // namespace platform::kernel

ULONG DbgPrint(PCSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    // The driver's trace lines arrive formatted already: taken as they are, not formatted again.
    if (format && format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        const char* text = va_arg(ap, const char*);
        // Skipping formatDebug() also spares the text its 511-character limit for a single %s.
        record(text ? std::string_view(text) : std::string_view("(null)"));
    } else {
        record(platform::kernel::formatDebug(format, ap));
    }
    va_end(ap);
    return 0;
}

// The component and level are ignored: every message is recorded, with no filtering.
ULONG DbgPrintEx(ULONG, ULONG, PCSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = platform::kernel::formatDebug(format, ap);
    va_end(ap);
    record(s);
    return 0;
}
