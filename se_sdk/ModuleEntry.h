// The library's one exported function, `main`, for a module class.
//
// The C++ function is called SeMain (a function named main gets the
// compiler's special treatment); the build exports it under the name `main`
// (an asm label and a version script on ELF, a module-definition file on PE)
// and hides everything else.
#pragma once

#include <new>

#include "HostRecord.h"

#if defined(_WIN32)
#define SE_ENTRY_SYMBOL
#else
#define SE_ENTRY_SYMBOL __asm__("main")
#endif

#define SE_MODULE_ENTRY(ModuleClass)                                                                     \
  extern "C" __attribute__((visibility("default"))) HostRecord* SeMain(HostCallback cb) SE_ENTRY_SYMBOL; \
  extern "C" HostRecord* SeMain(HostCallback cb) {                                                       \
    auto* module = new (std::nothrow) ModuleClass(cb);                                                   \
    return module != nullptr ? module->Record() : nullptr;                                               \
  }                                                                                                      \
  SE_DLL_MAIN

#if defined(_WIN32)
// The library's load and unload notification: no work, always success.
#define SE_DLL_MAIN \
  extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#else
#define SE_DLL_MAIN
#endif
