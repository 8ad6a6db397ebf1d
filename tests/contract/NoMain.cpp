// A library that is not a module: it exports no `main`.
extern "C" int NotAModule() { return 0; }
