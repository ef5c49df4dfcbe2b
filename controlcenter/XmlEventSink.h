// What the device manager's XML push parser reports. Every string is a buffer of the parser's,
// terminated, and valid only during the call: a sink that keeps one copies it. Depth counts from 1
// for the root element.
#pragma once

namespace Ardent::XML {

class EventSink {
public:
    virtual ~EventSink() = default;
    // `source` is "memblock" for text in memory, else the file's path.
    virtual void init(const char* source) = 0;
    // `message` is the code's text with the line and column of the failing character.
    virtual void error(int code, const char* message) = 0;
    virtual void endOfFile() = 0;
    virtual void startElement(const char* name, int depth) = 0;
    virtual void endElement(const char* name, int depth) = 0;
    virtual void attribute(const char* name, const char* value, const char* element) = 0;
    // The start tag's attributes have all been reported.
    virtual void elementComplete(const char* name, int depth) {}
    // Character content after a start tag; `element` is that tag's name.
    virtual void text(const char* text, const char* element) {}
};

} // namespace Ardent::XML
