// A loaded module library (.sep): its `main` and the instances made from it.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostAbi.h"

namespace modhost {

class Instance;

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModuleLibrary {
 public:
  // Loads the file and finds `main`; throws LoadError with a readable reason.
  explicit ModuleLibrary(const std::string& file);
  // A module linked into this program: `entry` is called directly.
  ModuleLibrary(MainFn entry, const std::string& name);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const std::string& Path() const { return path; }
  MainFn Main() const { return main; }

  // The lead among this library's instances: the first one created unless
  // another is chosen. GetLeadInstance answers with its record.
  Instance* Lead();
  void SetLead(Instance* lead);

 private:
  friend class Instance;
  void Register(Instance* instance);
  void Unregister(Instance* instance);

  std::string path;
  void* handle = nullptr;
  MainFn main = nullptr;
  std::mutex mutex;
  std::vector<Instance*> instances;
  Instance* chosenLead = nullptr;
};

}  // namespace modhost
