/*
 * Runs postfix token programs and passes changed values on. A change of a parameter or expression
 * being read arrives at the Expression, which evaluates the Result of the same index; that Result
 * has its owner calculate the program, stores the value and, if it differs, tells the sinks. Those
 * may be further expressions, so changes travel depth first through the graph, and the evaluating
 * flag turns a path leading back into another round instead of a recursion.
 */
#include "controlcenter/Expression.h"

#include "controlcenter/Parameter.h"

#include <climits>
#include <cstring>

namespace Ardent::LogicEngine {
namespace {

struct OperatorName {
    const char* name;
    int code;
};

const OperatorName kOperators[] = {
    {"const", kConst}, {"or", kOr},       {"and", kAnd},       {"param", kParam}, {"copy", kCopy},
    {"expr", kExpr},   {"in", kIn},       {"out", kOut},       {"=", kEq},        {"eq", kEq},
    {"equals", kEq},   {"!=", kNe},       {"ne", kNe},         {"<", kLt},        {"lt", kLt},
    {"<=", kLte},      {"lte", kLte},     {">", kGt},          {"gt", kGt},       {">=", kGte},
    {"gte", kGte},     {"not", kNot},     {"+", kAdd},         {"add", kAdd},     {"addc", kAddc},
    {"-", kSub},       {"sub", kSub},     {"subc", kSubc},     {"*", kMul},       {"/", kDiv},
    {"%", kMod},       {"store", kStore}, {"recall", kRecall}, {"max", kMax},     {"min", kMin},
};
// A spelling added to or removed from the table must change this count as well.
static_assert(sizeof kOperators / sizeof kOperators[0] == 35);

// Signed overflow is undefined in C++, so the sum is formed unsigned and converted back:
// 2147483647 + 1 gives -2147483648.
int wrapAdd(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int wrapSub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int wrapMul(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Most expressions stay within a few values: those live in place, so a calculation (run at every
// change of what it reads) allocates nothing; deeper ones spill over into the heap.
class Stack {
public:
    void push(int v) {
        if (count_ < kInPlace)
            inPlace_[count_] = v;
        else
            spilled_.push_back(v);
        ++count_;
    }
    int pop() {
        if (count_ == 0) return 0;
        const int v = top();
        // The count after the decrement tells where the value lived: from 33 to 32 it was on the
        // heap, from 32 to 31 in place.
        if (--count_ >= kInPlace) spilled_.pop_back();
        return v;
    }
    int top() const {
        if (count_ == 0) return 0;
        return count_ > kInPlace ? spilled_.back() : inPlace_[count_ - 1];
    }

private:
    static constexpr size_t kInPlace = 32;
    int inPlace_[kInPlace];
    size_t count_ = 0;
    std::vector<int> spilled_;
};

} // namespace

int operatorCode(const char* name) {
    if (!name) return 0;
    for (const OperatorName& o : kOperators)
        if (std::strcmp(o.name, name) == 0) return o.code;
    return 0;
}

int Result::evaluate(int tag) {
    // Reached when a copy token or a sink leads back here. The caller gets the last stored value,
    // and the outer call sees the flag and runs another round.
    if (evaluating_) {
        again_ = true;
        return value_;
    }
    evaluating_ = true;
    for (int round = 0;; ++round) {
        again_ = false;
        // Lives for the whole round, so it spans the calculation with its copy writes as well as
        // both notifications.
        CascadeLevel level;
        const int v = owner_->calculate(index_, tag);
        if (v != value_) {
            // Stored before anyone is told, because expressions being notified read it back
            // through getResultValue. When the level refuses to notify, the value is still kept.
            value_ = v;
            if (level.mayNotify() && round < kMaxRounds) {
                owner_->resultChanged(this, tag, 0, 0);
                notifyResultChanged(this, tag);
            }
        }
        // Without a new request the value has settled. Otherwise at most rounds 0 to 255 run, and
        // a runaway result stops after its first.
        if (!again_ || runaway_ || round + 1 >= kMaxRounds) break;
        if (CascadeLevel::exhausted()) {
            // Cut short by its cascade: it feeds itself through others, and every later change
            // would use up a whole cascade again. From now on it computes one round per change.
            runaway_ = true;
            break;
        }
    }
    // Cleared only after the last notification, so a sink that feeds back is also caught by the
    // flag.
    evaluating_ = false;
    return value_;
}

Expression::Expression(int resultCount) {
    if (resultCount < 0 || resultCount > kMaxResults) return;
    for (int i = 0; i < resultCount; ++i)
        results_.push_back(std::make_unique<Result>(this, i));
}

void Expression::addToken(int code, int constant) {
    // The code is kept in 8 bits and not checked: calculate skips one it doesn't know. A param or
    // expr code added this way has nothing to read and pushes 0.
    tokens_.push_back(Token{static_cast<uint8_t>(code), constant, nullptr, nullptr});
}

void Expression::addParameterToken(Parameter* parameter) {
    if (!parameter) return;
    tokens_.push_back(Token{kParam, 0, parameter, nullptr});
    parameter->addSink(this);
}

void Expression::addCopyToken(Parameter* parameter) {
    if (!parameter) return;
    tokens_.push_back(Token{kCopy, 0, parameter, nullptr});
}

void Expression::addExpressionToken(Expression* expression) {
    if (!expression) return;
    tokens_.push_back(Token{kExpr, 0, nullptr, expression});
    expression->addSink(this);
}

Result* Expression::getResult(int index) const {
    if (index < 0 || index >= getResultCount()) return nullptr;
    return results_[static_cast<size_t>(index)].get();
}

int Expression::getResultValue(int index) const {
    const Result* r = getResult(index);
    return r ? r->getValue() : 0;
}

// Stack and memory cells are local, so nothing carries over between runs and a nested calculation
// can't disturb this one. Param 7, const 3, sub pushes 7 and 3, pops both and leaves 4; the top at
// the end is the result, and values left below it are ignored.
int Expression::calculate(int index, int tag) {
    Stack stack;
    int cells[kMemoryCells] = {};
    bool stored[kMemoryCells] = {};
    auto cell = [](int c) { return c >= 0 && c < kMemoryCells; };
    for (const Token& t : tokens_) {
        switch (t.code) {
        case kConst:
            stack.push(t.constant);
            break;
        case kParam:
            stack.push(t.parameter ? t.parameter->get(index) : 0);
            break;
        // The value goes back on the stack, so a copy can stand in the middle of a program. If the
        // write leads back to this result, evaluate only asks for another round.
        case kCopy: {
            const int top = stack.pop();
            if (t.parameter) t.parameter->set(index, top, tag);
            stack.push(top);
            break;
        }
        case kExpr:
            stack.push(t.expression ? t.expression->getResultValue(index) : 0);
            break;
        case kIn:
        case kOut: {
            // Popped in reverse: z is the upper bound, y the lower, x the value tested, both
            // bounds included. For 12, 1, 10 the range test fails, so in gives 0 and out gives 1.
            const int z = stack.pop(), y = stack.pop(), x = stack.pop();
            const bool in = x <= y && x <= z;
            stack.push((t.code == kIn) == in ? 1 : 0);
            break;
        }
        case kNot:
            stack.push(stack.pop() == 0 ? 1 : 0);
            break;
        case kAddc:
            stack.push(wrapAdd(stack.pop(), t.constant));
            break;
        case kSubc:
            stack.push(wrapSub(stack.pop(), t.constant));
            break;
        case kStore: {
            const int top = stack.pop();
            // The top is consumed even when the cell number is out of range, so the stack depth
            // stays the same either way.
            if (cell(t.constant)) {
                cells[t.constant] = top;
                stored[t.constant] = true;
            }
            break;
        }
        case kRecall:
            stack.push(cell(t.constant) && stored[t.constant] ? cells[t.constant] : 0);
            break;
        case kOr:
        case kAnd:
        case kEq:
        case kNe:
        case kLt:
        case kLte:
        case kGt:
        case kGte:
        case kAdd:
        case kSub:
        case kMul:
        case kDiv:
        case kMod:
        case kMax:
        case kMin: {
            // The top is the right-hand operand: 10, 4, sub gives 6. The order matters for
            // subtraction, division, modulo and the comparisons.
            const int top = stack.pop(), second = stack.pop();
            int r = 0;
            switch (t.code) {
            case kOr:
                r = (second || top) ? 1 : 0;
                break;
            case kAnd:
                r = (second && top) ? 1 : 0;
                break;
            case kEq:
                r = second == top;
                break;
            case kNe:
                r = second != top;
                break;
            case kLt:
                r = second < top;
                break;
            case kLte:
                r = second <= top;
                break;
            case kGt:
                r = second > top;
                break;
            case kGte:
                r = second >= top;
                break;
            case kAdd:
                r = wrapAdd(second, top);
                break;
            case kSub:
                r = wrapSub(second, top);
                break;
            case kMul:
                r = wrapMul(second, top);
                break;
            case kDiv:
                // Both excluded cases are undefined in C++ and may trap, so they are tested before
                // dividing. Other quotients truncate toward zero: -7 / 2 gives -3, and the
                // remainder below gives -1.
                r = (top == 0 || (second == INT_MIN && top == -1)) ? 0 : second / top;
                break;
            case kMod:
                r = (top == 0 || (second == INT_MIN && top == -1)) ? 0 : second % top;
                break;
            case kMax:
                r = second > top ? second : top;
                break;
            case kMin:
                r = second < top ? second : top;
                break;
            default:
                break;
            }
            stack.push(r);
            break;
        }
        default:
            break;
        }
    }
    // An empty program gives 0, which is also a result's starting value, so its first evaluation
    // tells nobody.
    return stack.top();
}

void Expression::parameterChanged(Parameter*, int index, int tag, uintptr_t, uintptr_t) {
    // An index beyond this expression's results is ignored, as when a parameter has more instances
    // than there are results.
    if (Result* r = getResult(index)) r->evaluate(tag);
}

void Expression::expressionChanged(Expression*, int index, int tag, uintptr_t, uintptr_t) {
    if (Result* r = getResult(index)) r->evaluate(tag);
}

// Called directly by evaluate, not through a subscription; it adds the result's index, by which
// listening expressions pick their own result.
void Expression::resultChanged(Result* result, int tag, uintptr_t, uintptr_t) {
    notifyExpressionChanged(this, result->getIndex(), tag);
}

} // namespace Ardent::LogicEngine
