// Two module libraries in one process share no code: each instance runs the
// frame compiled into its own library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Instance.h"
#include "ModuleLibrary.h"
#include "TestPaths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The loaded file that holds this code address.
std::string FileOf(const void* address) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  // The address flag makes the second argument a code address, not a name; the refcount flag means
  // there is no handle to release.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(address), &module);
  char name[MAX_PATH] = {};
  GetModuleFileNameA(module, name, MAX_PATH);
  std::string s = name;
#else
  // Zeroed so that dli_fname is null, and the name empty, if dladdr finds no file for the address.
  Dl_info info{};
  dladdr(address, &info);
  std::string s = info.dli_fname != nullptr ? info.dli_fname : "";
#endif
  // "/b/Sifter.sep" gives "Sifter.sep"; with no separator, npos + 1 wraps to 0 and the whole
  // string is kept.
  return s.substr(s.find_last_of("/\\") + 1);
}

void* EntryOf(const modhost::Instance& in, size_t offset) {
  void* entry;
  // The record is read as raw bytes, so the pointer is copied out and needs no type for the
  // record.
  std::memcpy(&entry, static_cast<const unsigned char*>(in.Record()) + offset, sizeof(entry));
  return entry;
}

}  // namespace

TEST(Separation, EachLibraryRunsItsOwnFrame) {
  modhost::ModuleLibrary loopcatch(testpaths::Built("Loopcatch.sep"));
  modhost::ModuleLibrary sifter(testpaths::Built("Sifter.sep"));
  // Declared after both libraries, so the instances are destroyed before the code they run can be
  // unloaded.
  modhost::Instance a(loopcatch);
  modhost::Instance b(sifter);
  for (size_t offset : {modhost::RecordLayout::kDispatcher, modhost::RecordLayout::kProcess}) {
    EXPECT_EQ(FileOf(EntryOf(a, offset)), "Loopcatch.sep");
    EXPECT_EQ(FileOf(EntryOf(b, offset)), "Sifter.sep");
  }
  EXPECT_EQ(a.Dispatch(modhost::kGetVersion), 1000);
  EXPECT_EQ(b.Dispatch(modhost::kGetVersion), 1000);
}

TEST(Loading, BadFilesGetAClearError) {
  const std::string missing = testpaths::Scratch() + "/no-such-module.sep";
  // The braces matter: with parentheses the statement would declare a new variable called
  // `missing`.
  EXPECT_THROW(modhost::ModuleLibrary{missing}, modhost::LoadError);
  const std::string notLibrary = testpaths::Source("CMakeLists.txt");
  try {
    modhost::ModuleLibrary library(notLibrary);
    // FAIL returns from the test, so a wrongly accepted file also skips the case after it.
    FAIL() << "loaded a text file";
  } catch (const modhost::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("not a loadable module library"), std::string::npos);
  }
  try {
    // This one is a real library, so it must be refused for its missing entry point, with a
    // different message.
    modhost::ModuleLibrary library(testpaths::Built("testlibs/NoMain.sep"));
    FAIL() << "loaded a library without main";
  } catch (const modhost::LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("exports no function 'main'"), std::string::npos);
  }
}
