// How the logic engine tells of changes: a Source keeps an ordered list of sinks and calls them in
// that order; every call carries the tag chosen by whoever started the change and the two words the
// sink was registered with. Everything runs synchronously on the changing thread, depth first.
//
// A sink removed while a notification runs is not called any more; one added meanwhile is called
// from the next notification on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Ardent::LogicEngine {

class Parameter;
class Instance;
class Expression;
class Result;

namespace Notification {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void instanceChanged(Instance* instance, int tag, uintptr_t word1, uintptr_t word2) {}
    virtual void parameterChanged(Parameter* parameter, int index, int tag, uintptr_t word1,
                                  uintptr_t word2) {}
    virtual void instanceEnabledChanged(Instance* instance, int tag, uintptr_t word1, uintptr_t word2) {}
    virtual void parameterEnabledChanged(Parameter* parameter, int index, int tag, uintptr_t word1,
                                         uintptr_t word2) {}
    virtual void expressionChanged(Expression* expression, int index, int tag, uintptr_t word1,
                                   uintptr_t word2) {}
    virtual void resultChanged(Result* result, int tag, uintptr_t word1, uintptr_t word2) {}
};

class Source {
public:
    Source() = default;
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Appends an entry: a sink added twice is called twice.
    void addSink(Sink* sink, uintptr_t word1 = 0, uintptr_t word2 = 0);
    // Removes every entry of the sink.
    void removeSink(Sink* sink);
    size_t countSinks() const;

protected:
    void notifyInstanceChanged(Instance* instance, int tag);
    void notifyParameterChanged(Parameter* parameter, int index, int tag);
    void notifyInstanceEnabledChanged(Instance* instance, int tag);
    void notifyParameterEnabledChanged(Parameter* parameter, int index, int tag);
    void notifyExpressionChanged(Expression* expression, int index, int tag);
    void notifyResultChanged(Result* result, int tag);

private:
    struct Entry {
        Sink* sink;
        uintptr_t word1;
        uintptr_t word2;
    };
    template <class F> void forEach(F&& call);
    void closeHoles();

    std::vector<Entry> entries_;
    int notifying_ = 0; // nesting of running notifications; removals leave holes until it is 0
    bool holes_ = false;
};

} // namespace Notification

// Bounds a change cascade: a store made deeper than kMaxCascade nested notifications keeps its value
// but tells nobody, so a chain of values, however long, cannot exhaust the stack. The levels one
// cascade enters in all are bounded too (kMaxSteps): results that copy into each other's parameters
// would otherwise re-run each other's rounds at every level, so the work grows with the rounds to
// the power of the depth.
class CascadeLevel {
public:
    static constexpr int kMaxCascade = 256;
    static constexpr int kMaxSteps = 1024;
    CascadeLevel();
    ~CascadeLevel();
    CascadeLevel(const CascadeLevel&) = delete;
    CascadeLevel& operator=(const CascadeLevel&) = delete;
    bool mayNotify() const { return mayNotify_; }
    // The running cascade has used up its steps: whoever loops in it stops.
    static bool exhausted();

private:
    bool mayNotify_;
};

} // namespace Ardent::LogicEngine
