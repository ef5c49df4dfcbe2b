// A small push parser: one pass over the text, character by character, reporting to an event sink
// and building nothing. It takes a subset of XML: elements, attributes in double quotes, character
// content, the entities "gt", "lt" and "amp" (any other is dropped), and a declaration that is
// skipped. Names are ASCII letters and digits only; a line feed is dropped wherever it stands (a name
// broken by one continues on the next line). Anything else is a syntax error, reported once, after
// which the rest of the text is ignored. End tags are not matched against open elements.
//
// Names longer than 255 characters, values and texts longer than 1,023 and entity names longer than
// 16 are cut to those lengths (the last with error 8 for every further character).
#pragma once

#include "controlcenter/XmlEventSink.h"

#include <cstddef>

namespace Ardent::XML {

enum Error {
    kNoError = 0,
    kCantOpenFile = 1,
    kTagOrEofExpected = 2,
    kTagOrClosingTagExpected = 3,
    kInvalidCharacterInTag = 4,
    kAttributeSyntax = 5,
    kValueSyntax = 6, // never raised
    kClosingTagMissing = 7,
    kEntityNameTooLong = 8,
};

class Parser {
public:
    explicit Parser(EventSink* sink) : sink_(sink) {}
    virtual ~Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads the file in pieces of 8,192 bytes. A piece that ends while no element is open ends the
    // parse. False (after error 1 and endOfFile) when the file cannot be opened.
    virtual bool parseFile(const char* path);
    // Parses up to the terminating NUL. Always true: syntax errors reach only the sink.
    virtual bool parseMemory(const char* text);
    // The same over `size` bytes (or up to an earlier NUL): for data that carries no terminator.
    bool parseMemory(const char* data, size_t size);

    static constexpr size_t kNameCapacity = 255;
    static constexpr size_t kValueCapacity = 1023;
    static constexpr size_t kEntityCapacity = 16;
    static constexpr size_t kFilePiece = 8192;

private:
    enum class State {
        Start,
        BetweenElements,
        TagOpen,
        ElementName,
        EndTagOpen,
        EndTagName,
        InTag,
        EmptyEnd,
        AttributeName,
        AttributeEquals,
        AttributeValue,
        ValueEntity,
        Content,
        Text,
        TextEntity,
        Declaration,
        DeclarationEnd,
        Failed,
    };

    struct Buffer {
        char text[kValueCapacity + 1] = {};
        size_t length = 0;
        void clear() {
            length = 0;
            text[0] = 0;
        }
        void set(char c) {
            clear();
            append(c, kValueCapacity);
        }
        void append(char c, size_t capacity) {
            if (length >= capacity) return;
            text[length++] = c;
            text[length] = 0;
        }
    };

    void reset(const char* source);
    // Consumes characters until a NUL or the end; `size` 0 means up to the NUL only.
    void tokenize(const char* data, size_t size);
    void step(unsigned char c);
    void fail(int code);
    void resolveEntity(Buffer& into, size_t capacity);
    void entityCharacter(char c);

    EventSink* sink_;
    int line_ = 1;
    int column_ = 0;
    int depth_ = 0;
    State state_ = State::Start;
    bool done_ = false;
    size_t consumed_ = 0;  // characters since the start
    size_t markBytes_ = 0; // bytes of a leading byte order mark seen
    Buffer element_, attributeName_, value_, entity_;
};

} // namespace Ardent::XML
