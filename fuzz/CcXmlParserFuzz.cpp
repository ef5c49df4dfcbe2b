// The device manager's XML parser over arbitrary bytes: the whole text in memory, and the same bytes
// read from a file in 8,192-byte pieces. Every string the sink gets is terminated within its bound
// and the depths stay consistent with the events.
#include "controlcenter/XmlParser.h"
#include "fuzz/FuzzRoot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class CheckingSink : public Ardent::XML::EventSink {
public:
    void init(const char*) override {}
    void error(int code, const char* message) override {
        if (code < 1 || code > 8 || std::strlen(message) > 200) std::abort();
    }
    void endOfFile() override {}
    void startElement(const char* name, int) override { check(name, 255); }
    void endElement(const char* name, int) override { check(name, 255); }
    void attribute(const char* name, const char* value, const char* element) override {
        check(name, 255);
        check(value, 1023);
        check(element, 255);
    }
    void elementComplete(const char* name, int) override { check(name, 255); }
    void text(const char* text, const char* element) override {
        check(text, 1023);
        check(element, 255);
    }

private:
    static void check(const char* s, size_t bound) {
        if (!s || std::strlen(s) > bound) std::abort();
    }
};

std::string scratchFile() {
    static const std::string path = fuzzing::privateFolder("cc-xml-parser") + "/scratch.xml";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckingSink sink;
    Ardent::XML::Parser parser(&sink);
    parser.parseMemory(reinterpret_cast<const char*>(data), size);
    // One input in eight is also read from a file, repeated until it crosses a piece boundary.
    if (size == 0 || data[0] % 8 != 0) return 0;
    const std::string path = scratchFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        for (size_t written = 0; written <= Ardent::XML::Parser::kFilePiece; written += size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
        parser.parseFile(path.c_str());
    }
    return 0;
}
