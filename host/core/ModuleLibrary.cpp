/*
 * Loads a module library, resolves its `main` and keeps the list of instances that belong to it. A
 * mutex guards that list and the chosen lead. The handle tells a loaded file from a linked-in
 * entry, and so decides what destruction does.
 */
#include "ModuleLibrary.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace modhost {

namespace {

// Opening for reading also counts an unreadable file as absent, which gets its own message before
// the loader is tried.
bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& file) : path(file) {
  if (!FileExists(file)) throw LoadError("cannot open module file '" + file + "'");
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr) {
    throw LoadError("'" + file + "' is not a loadable module library (error " +
                    std::to_string(GetLastError()) + ")");
  }
  handle = module;
  main = reinterpret_cast<MainFn>(reinterpret_cast<void*>(GetProcAddress(module, "main")));
  if (main == nullptr) {
    // The destructor does not run when a constructor throws, so the library is released here.
    FreeLibrary(module);
    handle = nullptr;
    throw LoadError("'" + file + "' exports no function 'main'");
  }
#else
  // A path without a slash would make dlopen search the library path.
  std::string openPath = file.find('/') == std::string::npos ? "./" + file : file;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // this module's symbols from resolving those of libraries loaded later.
  handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    throw LoadError("'" + file + "' is not a loadable module library" +
                    (reason != nullptr ? std::string(": ") + reason : std::string()));
  }
  main = reinterpret_cast<MainFn>(dlsym(handle, "main"));
  if (main == nullptr) {
    dlclose(handle);
    handle = nullptr;
    throw LoadError("'" + file + "' exports no function 'main'");
  }
#endif
}

// The handle stays null, so the destructor unloads nothing.
ModuleLibrary::ModuleLibrary(MainFn entry, const std::string& name) : path(name), main(entry) {}

ModuleLibrary::~ModuleLibrary() {
  if (handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

Instance* ModuleLibrary::Lead() {
  std::lock_guard<std::mutex> lock(mutex);
  if (chosenLead != nullptr) return chosenLead;
  return instances.empty() ? nullptr : instances.front();
}

void ModuleLibrary::SetLead(Instance* lead) {
  std::lock_guard<std::mutex> lock(mutex);
  chosenLead = lead;
}

void ModuleLibrary::Register(Instance* instance) {
  std::lock_guard<std::mutex> lock(mutex);
  instances.push_back(instance);
}

void ModuleLibrary::Unregister(Instance* instance) {
  std::lock_guard<std::mutex> lock(mutex);
  instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
  // Drops the pointer before it can dangle; Lead then falls back to the oldest instance still
  // registered.
  if (chosenLead == instance) chosenLead = nullptr;
}

}  // namespace modhost
