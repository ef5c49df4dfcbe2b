// An event sink that writes every event as one line, for comparing whole event sequences.
#pragma once

#include "controlcenter/XmlEventSink.h"

#include <string>
#include <vector>

namespace cctest {

// Turns the parser's callbacks into strings appended to events in call order, so a test can
// compare a whole parse against a list of expected lines. For an error the events line holds just
// the code, while the message text goes to messages, which keeps sequence comparisons independent
// of the wording.
class RecordingSink : public Ardent::XML::EventSink {
public:
    void init(const char* source) override { events.push_back(std::string("init ") + source); }
    void error(int code, const char* message) override {
        events.push_back("error " + std::to_string(code));
        messages.push_back(message);
    }
    void endOfFile() override { events.push_back("eof"); }
    void startElement(const char* name, int depth) override {
        events.push_back("start " + std::string(name) + " " + std::to_string(depth));
    }
    void endElement(const char* name, int depth) override {
        events.push_back("end " + std::string(name) + " " + std::to_string(depth));
    }
    void attribute(const char* name, const char* value, const char* element) override {
        events.push_back("attr " + std::string(name) + "=" + value + " of " + element);
    }
    void elementComplete(const char* name, int depth) override {
        events.push_back("complete " + std::string(name) + " " + std::to_string(depth));
    }
    void text(const char* text, const char* element) override {
        events.push_back("text " + std::string(text) + " of " + element);
    }

    // The events between init and eof.
    std::vector<std::string> body() const {
        // Cuts off the first and last entry by position, without looking at what they hold. With
        // fewer than two entries, begin() + 1 and end() - 1 would not form a valid range.
        if (events.size() < 2) return {};
        return std::vector<std::string>(events.begin() + 1, events.end() - 1);
    }

    std::vector<std::string> events;
    std::vector<std::string> messages;
};

} // namespace cctest
