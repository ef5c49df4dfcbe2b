/*
 * Turns XML text into sink events with a state machine that sees one character at a time. The
 * parse methods reset the state, feed the text through tokenize to step, and report endOfFile
 * last, also after an error. All progress lives in members, so a tag or value may be split between
 * two pieces of a file. The buffers are reused: element_ holds the latest start or end tag's name,
 * and value_ serves both attribute values and character content.
 */
#include "controlcenter/XmlParser.h"

#include "base/File.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace Ardent::XML {
namespace {

// The line feed is not listed because step drops it before any state sees it.
bool isBlank(unsigned char c) {
    return c == 9 || c == 13 || c == 32;
}

bool isNameCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

const char* messageFormat(int code) {
    switch (code) {
    case kNoError:
        return "no error";
    case kCantOpenFile:
        return "can't open file";
    case kTagOrEofExpected:
        return "tag or eof expected, illegal character at line %d column %d";
    case kTagOrClosingTagExpected:
        return "syntax error: tag or closing tag expected at line %d column %d";
    case kInvalidCharacterInTag:
        return "syntax error: invalid character in tag at line %d column %d";
    case kAttributeSyntax:
        return "syntax error in attribute at line %d column %d";
    case kValueSyntax:
        return "syntax error (value) at line %d column %d";
    case kClosingTagMissing:
        return "closing tag is missing at line %d column %d";
    case kEntityNameTooLong:
        return "entity name longer than 16 characters at line %d column %d";
    default:
        return "unknown error";
    }
}

constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

} // namespace

// Clears everything a previous parse left, so one parser can be used repeatedly, and reports init
// before any other event.
void Parser::reset(const char* source) {
    line_ = 1;
    column_ = 0;
    depth_ = 0;
    state_ = State::Start;
    done_ = false;
    consumed_ = 0;
    markBytes_ = 0;
    element_.clear();
    attributeName_.clear();
    value_.clear();
    entity_.clear();
    if (sink_) sink_->init(source);
}

bool Parser::parseMemory(const char* text) {
    reset("memblock");
    if (text) tokenize(text, 0);
    if (sink_) sink_->endOfFile();
    return true;
}

bool Parser::parseMemory(const char* data, size_t size) {
    reset("memblock");
    // A size of 0 must not reach tokenize, which would take it as text that runs up to a NUL and
    // read past the data.
    if (data && size) tokenize(data, size);
    if (sink_) sink_->endOfFile();
    return true;
}

bool Parser::parseFile(const char* path) {
    reset(path ? path : "");
    // Only a regular file, and never a wait on a FIFO in its place.
    const int fd = path ? IO::openRegular(path, O_RDONLY) : -1;
    std::unique_ptr<FILE, int (*)(FILE*)> file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr, std::fclose);
    // When fdopen fails, no stream owns the descriptor, so it is closed by hand; otherwise fclose
    // closes it.
    if (fd >= 0 && !file) ::close(fd);
    if (!file) {
        fail(kCantOpenFile);
        if (sink_) sink_->endOfFile();
        return false;
    }
    // The extra byte holds the terminator that tokenize stops at, even after a full piece.
    auto piece = std::make_unique<char[]>(kFilePiece + 1);
    for (;;) {
        const size_t n = std::fread(piece.get(), 1, kFilePiece, file.get());
        if (n == 0) break;
        piece[n] = 0;
        tokenize(piece.get(), 0);
    }
    if (sink_) sink_->endOfFile();
    return true;
}

void Parser::tokenize(const char* data, size_t size) {
    if (done_) return;
    for (size_t i = 0; size == 0 || i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == 0) break;
        step(c);
        ++consumed_;
        if (done_) return;
    }
    // Only at the end of a piece: a piece that ends outside every element ends the parse.
    if (depth_ == 0) done_ = true;
}

void Parser::fail(int code) {
    char message[128];
    std::snprintf(message, sizeof message, messageFormat(code), line_, column_);
    if (sink_) sink_->error(code, message);
    // An overlong entity name is the one error that parsing survives. After the others the Failed
    // state swallows the remaining characters, so no second error is reported.
    if (code != kEntityNameTooLong) state_ = State::Failed;
}

void Parser::resolveEntity(Buffer& into, size_t capacity) {
    const char* e = entity_.text;
    if (std::strcmp(e, "gt") == 0)
        into.append('>', capacity);
    else if (std::strcmp(e, "lt") == 0)
        into.append('<', capacity);
    else if (std::strcmp(e, "amp") == 0)
        into.append('&', capacity);
    entity_.clear();
}

// Up to the semicolon, characters other than line feeds count towards the name, even a quote or
// '<'. The first 16 are kept; the 17th and each later one raise error 8 and are dropped.
void Parser::entityCharacter(char c) {
    if (entity_.length >= kEntityCapacity)
        fail(kEntityNameTooLong);
    else
        entity_.append(c, kEntityCapacity);
}

void Parser::step(unsigned char c) {
    ++column_;
    // Returning before the switch removes the line feed from names, values and texts alike: a
    // value of a, line feed, b arrives as ab.
    if (c == '\n') {
        ++line_;
        column_ = 1;
        return;
    }
    const char ch = static_cast<char>(c);
    switch (state_) {
    case State::Start:
        // The mark counts only as the text's very first bytes.
        if (consumed_ < 3 && markBytes_ == consumed_ && c == kByteOrderMark[consumed_]) {
            ++markBytes_;
            return;
        }
        // A blank at the very start raises consumed_ to 1 while markBytes_ stays 0, so a byte
        // order mark after it no longer matches and is error 2.
        if (isBlank(c)) return;
        if (c == '<')
            state_ = State::TagOpen;
        else
            fail(kTagOrEofExpected);
        return;
    case State::BetweenElements:
        if (isBlank(c)) return;
        if (c == '<')
            state_ = State::TagOpen;
        else
            fail(kTagOrEofExpected);
        return;
    case State::TagOpen:
        if (isNameCharacter(c)) {
            // The depth rises before the name is reported, which makes the root's depth 1.
            ++depth_;
            element_.set(ch);
            state_ = State::ElementName;
        } else if (c == '/') {
            state_ = State::EndTagOpen;
        } else if (c == '?') {
            state_ = State::Declaration;
        } else {
            // Comments and CDATA sections begin with an exclamation mark and therefore end here as
            // error 3.
            fail(kTagOrClosingTagExpected);
        }
        return;
    case State::ElementName:
        if (isNameCharacter(c)) {
            element_.append(ch, kNameCapacity);
            return;
        }
        // The name is known to be complete only at the first character that is not part of it, so
        // startElement is reported even when that character then proves invalid.
        if (sink_) sink_->startElement(element_.text, depth_);
        if (isBlank(c)) {
            state_ = State::InTag;
        } else if (c == '/') {
            // An empty element named a at depth 1 gives startElement and elementComplete at the
            // slash and endElement at the '>', each with depth 1. It thus looks to the sink like
            // an element with no content.
            if (sink_) sink_->elementComplete(element_.text, depth_);
            state_ = State::EmptyEnd;
        } else if (c == '>') {
            if (sink_) sink_->elementComplete(element_.text, depth_);
            state_ = State::Content;
        } else {
            fail(kInvalidCharacterInTag);
        }
        return;
    case State::EndTagOpen:
        if (isNameCharacter(c)) {
            // This overwrites the start tag's name. The end tag's own name is what endElement
            // reports.
            element_.set(ch);
            state_ = State::EndTagName;
        } else {
            fail(kClosingTagMissing);
        }
        return;
    case State::EndTagName:
        if (isNameCharacter(c)) {
            element_.append(ch, kNameCapacity);
        } else if (c == '>') {
            if (sink_) sink_->endElement(element_.text, depth_);
            --depth_;
            // The state is the same at any depth and accepts only blanks and '<', so character
            // content that follows a child element is error 2.
            state_ = State::BetweenElements;
        } else {
            fail(kClosingTagMissing);
        }
        return;
    case State::InTag:
        // Since a closing quote leads back here, blanks between attributes are optional.
        if (isBlank(c)) return;
        if (isNameCharacter(c)) {
            attributeName_.set(ch);
            state_ = State::AttributeName;
        } else if (c == '/') {
            if (sink_) sink_->elementComplete(element_.text, depth_);
            state_ = State::EmptyEnd;
        } else if (c == '>') {
            if (sink_) sink_->elementComplete(element_.text, depth_);
            state_ = State::Content;
        } else {
            fail(kAttributeSyntax);
        }
        return;
    case State::EmptyEnd:
        if (c == '>') {
            if (sink_) sink_->endElement(element_.text, depth_);
            --depth_;
            state_ = State::BetweenElements;
        } else {
            fail(kTagOrClosingTagExpected);
        }
        return;
    case State::AttributeName:
        if (isNameCharacter(c))
            attributeName_.append(ch, kNameCapacity);
        else if (c == '=')
            state_ = State::AttributeEquals;
        else
            fail(kAttributeSyntax);
        return;
    case State::AttributeEquals:
        if (c == '"') {
            value_.clear();
            state_ = State::AttributeValue;
        } else {
            fail(kAttributeSyntax);
        }
        return;
    case State::AttributeValue:
        if (c == '"') {
            if (sink_) sink_->attribute(attributeName_.text, value_.text, element_.text);
            state_ = State::InTag;
        } else if (c == '&') {
            entity_.clear();
            state_ = State::ValueEntity;
        } else {
            value_.append(ch, kValueCapacity);
        }
        return;
    case State::ValueEntity:
        if (c == ';') {
            // A value made of a, the entity amp and b reaches the sink as a&b. An unknown name
            // adds nothing.
            resolveEntity(value_, kValueCapacity);
            state_ = State::AttributeValue;
        } else {
            entityCharacter(ch);
        }
        return;
    case State::Content:
        // Blanks before the first character are dropped, while later ones are kept: two blanks, a,
        // blank, b, blank arrive as "a b " with the last blank. Content of blanks alone gives no
        // text event.
        if (isBlank(c)) return;
        if (c == '<') {
            state_ = State::TagOpen;
        } else if (c == '&') {
            // The buffer may still hold the last attribute's value. The other way into Text clears
            // it through set.
            value_.clear();
            entity_.clear();
            state_ = State::TextEntity;
        } else {
            value_.set(ch);
            state_ = State::Text;
        }
        return;
    case State::Text:
        if (c == '<') {
            // Text is reported only when a '<' ends it. Text is entered only from content after a
            // start tag, so element_ still holds that tag's name.
            if (sink_) sink_->text(value_.text, element_.text);
            state_ = State::TagOpen;
        } else if (c == '&') {
            entity_.clear();
            state_ = State::TextEntity;
        } else {
            value_.append(ch, kValueCapacity);
        }
        return;
    case State::TextEntity:
        if (c == ';') {
            resolveEntity(value_, kValueCapacity);
            state_ = State::Text;
        } else {
            entityCharacter(ch);
        }
        return;
    case State::Declaration:
        // The declaration's content is skipped unread, but its first '?' must be followed directly
        // by '>'; otherwise it is error 3.
        if (c == '?') state_ = State::DeclarationEnd;
        return;
    case State::DeclarationEnd:
        if (c == '>')
            state_ = State::BetweenElements;
        else
            fail(kTagOrClosingTagExpected);
        return;
    case State::Failed:
        // Lines and characters are still counted above, but nothing more is reported until the
        // caller sends endOfFile.
        return;
    }
}

} // namespace Ardent::XML
