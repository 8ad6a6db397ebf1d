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

bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& path) : path_(path) {
  if (!FileExists(path)) throw LoadError("cannot open module file '" + path + "'");
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    throw LoadError("'" + path + "' is not a loadable module library (error " +
                    std::to_string(GetLastError()) + ")");
  }
  handle_ = module;
  main_ = reinterpret_cast<MainFn>(reinterpret_cast<void*>(GetProcAddress(module, "main")));
  if (main_ == nullptr) {
    FreeLibrary(module);
    handle_ = nullptr;
    throw LoadError("'" + path + "' exports no function 'main'");
  }
#else
  // A path without a slash would make dlopen search the library path.
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw LoadError("'" + path + "' is not a loadable module library" +
                    (reason != nullptr ? std::string(": ") + reason : std::string()));
  }
  main_ = reinterpret_cast<MainFn>(dlsym(handle_, "main"));
  if (main_ == nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
    throw LoadError("'" + path + "' exports no function 'main'");
  }
#endif
}

ModuleLibrary::ModuleLibrary(MainFn main, const std::string& name) : path_(name), main_(main) {}

ModuleLibrary::~ModuleLibrary() {
  if (handle_ == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

Instance* ModuleLibrary::Lead() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (chosenLead_ != nullptr) return chosenLead_;
  return instances_.empty() ? nullptr : instances_.front();
}

void ModuleLibrary::SetLead(Instance* lead) {
  std::lock_guard<std::mutex> lock(mutex_);
  chosenLead_ = lead;
}

void ModuleLibrary::Register(Instance* instance) {
  std::lock_guard<std::mutex> lock(mutex_);
  instances_.push_back(instance);
}

void ModuleLibrary::Unregister(Instance* instance) {
  std::lock_guard<std::mutex> lock(mutex_);
  instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
  if (chosenLead_ == instance) chosenLead_ = nullptr;
}

}  // namespace modhost
