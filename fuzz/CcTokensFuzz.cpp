// Token programs from arbitrary bytes: three bytes a token (code, two bytes of constant; at most 16
// tokens), over two parameters and an expression that the programs read and copy into, so that
// programs feed themselves. Evaluation must end and never fail.
#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Ardent::LogicEngine;
    Parameter a, b;
    // Narrow ranges: values that feed themselves settle at an end instead of running all rounds.
    a.setup(-8, 8, 0, 0, nullptr, 2);
    b.setup(-5, 5, 1, 3, nullptr, 1);
    Expression other(1);
    other.addParameterToken(&b);
    Expression program(2);
    for (size_t i = 0; i + 2 < size && i < 3 * 16; i += 3) {
        const int code = data[i] % 30;
        const int constant = static_cast<int16_t>(data[i + 1] | data[i + 2] << 8);
        switch (code) {
        case kParam:
            program.addParameterToken(constant & 1 ? &a : &b);
            break;
        case kCopy:
            program.addCopyToken(constant & 1 ? &a : &b);
            break;
        case kExpr:
            program.addExpressionToken(constant & 1 ? &other : &program);
            break;
        default:
            program.addToken(code, constant);
            break;
        }
    }
    for (int index = 0; index < 3; ++index)
        program.calculate(index, 0);
    a.set(0, 7, 0);
    a.set(1, -7, 0);
    b.set(0, 4, 0);
    if (program.getResultValue(5) != 0) __builtin_trap();
    return 0;
}
