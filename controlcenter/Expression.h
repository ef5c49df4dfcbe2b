// Postfix expressions over engine parameters. An expression has one or more results; result i is
// its token program evaluated for index i (reading instance i of parameters and result i of other
// expressions). An expression listens to the parameters and expressions its tokens read and
// re-evaluates the result of the changed index at once; a result that changes tells the
// expression's sinks (expressionChanged) and then its own (resultChanged).
//
// Evaluation never fails: a short stack, division by zero, the lowest value divided by -1, a memory
// cell outside 0..19 or never stored, a missing instance or result all give 0, and arithmetic wraps
// around in 32 bits.
#pragma once

#include "controlcenter/Notification.h"
#include "controlcenter/SingleList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Ardent::LogicEngine {

class Parameter;
class Expression;

enum TokenCode : uint8_t {
    kConst = 1,
    kOr,
    kAnd,
    kParam,
    kCopy,
    kExpr,
    kIn,
    kOut,
    kEq,
    kNe,
    kLt,
    kLte,
    kGt,
    kGte,
    kNot,
    kAdd,
    kAddc,
    kSub,
    kSubc,
    kMul,
    kDiv,
    kMod,
    kStore,
    kRecall,
    kMax,
    kMin,
};

// The code of an operator name of the description ("eq", "=", "addc", ...); 0 for none.
int operatorCode(const char* name);

class Result : public Utils::SingleList::Node, public Notification::Sink, public Notification::Source {
public:
    // Rounds of one result that feeds itself (through "copy" tokens) before it stops telling.
    static constexpr int kMaxRounds = 256;

    Result(Expression* owner, int index) : owner_(owner), index_(index) {}

    // Recomputes; a changed value is stored and told. Asked again while it is being computed (its
    // program changed what it reads), it computes once more when the current round is done,
    // instead of inside it: values feeding each other along several paths stay linear in time.
    // After kMaxRounds rounds a value is stored but no longer told. Returns the value.
    int evaluate(int tag);
    int getValue() const { return value_; }
    int getIndex() const { return index_; }
    Expression* getOwner() const { return owner_; }

private:
    Expression* owner_;
    int index_;
    int value_ = 0;
    bool evaluating_ = false;
    bool again_ = false;
    bool runaway_ = false; // its rounds once ran a cascade out of steps
};

class Expression : public Utils::SingleList::Node, public Notification::Sink, public Notification::Source {
public:
    static constexpr int kMaxResults = 65536;
    static constexpr int kMemoryCells = 20;

    struct Token {
        uint8_t code = 0;
        int constant = 0;
        Parameter* parameter = nullptr;
        Expression* expression = nullptr;
    };

    // A count outside 0..kMaxResults makes no results.
    explicit Expression(int resultCount);

    void addToken(int code, int constant);
    // A "param" token; the expression listens to the parameter.
    void addParameterToken(Parameter* parameter);
    // A "copy" token: writes into the parameter without listening to it.
    void addCopyToken(Parameter* parameter);
    // An "expr" token; the expression listens to the other one.
    void addExpressionToken(Expression* expression);

    int calculate(int index, int tag);

    int getResultCount() const { return static_cast<int>(results_.size()); }
    Result* getResult(int index) const;
    // The current value of result `index`; 0 when there is none.
    int getResultValue(int index) const;
    const std::vector<Token>& getTokens() const { return tokens_; }

    void parameterChanged(Parameter* parameter, int index, int tag, uintptr_t, uintptr_t) override;
    void expressionChanged(Expression* expression, int index, int tag, uintptr_t, uintptr_t) override;
    // From its own results.
    void resultChanged(Result* result, int tag, uintptr_t, uintptr_t) override;

private:
    std::vector<Token> tokens_;
    std::vector<std::unique_ptr<Result>> results_;
};

} // namespace Ardent::LogicEngine
