// A small shared library for the module tests, with one export of its own.
extern "C" __attribute__((visibility("default"))) int orvixTestModuleAnswer() {
    return 42;
}
