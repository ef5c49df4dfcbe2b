// A small shared library for the module tests: one export and a way to tell its own address.
extern "C" __attribute__((visibility("default"))) int orvixTestModuleAnswer() {
    return 42;
}
