// The LV2 side of a module plug-in: the descriptor of each plug-in a
// library offers (URI, the module's factory, its form: the copies of its
// self-duplicating last pin, mono or stereo, its latency) and the LV2 callbacks, which hand everything to
// a ModuleHost.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <string>

#include "ModuleHost.h"

namespace lv2host {

// The file work of a module with a file-name pin, each on the thread named;
// `module` is the object the plug-in's factory made (ModuleHost::Made).
struct FileSupport {
  // [worker] (or state restore): reads `path` into fresh sample memory of
  // `capacity` frames at `sampleRate`; the job, or null when the file
  // cannot be loaded, with `error` saying why (for the host's log).
  void* (*load)(const char* path, int32_t capacity, double sampleRate, std::string& error);
  // [audio] The capacity a load reads into.
  int32_t (*capacity)(void* module);
  // [audio] Between runs, or at state restore: the finished job becomes
  // the recording, as a new file when `fileName` names the file "Save"
  // writes to from now on ("" none), else (null) as a reload; answers the
  // sample memory it replaced, for dispose.
  void* (*adopt)(ModuleHost& host, void* job, const char* fileName);
  // The path a job read, and whether it loaded.
  const char* (*path)(void* job);
  bool (*loaded)(void* job);
  // [worker] (or state restore): frees the job and, once nobody uses them,
  // the replaced buffers.
  void (*dispose)(void* job, void* replaced);
  // [audio] (or while no run() can come): the frames of the take in
  // memory; the number of the newest save "Save" queued.
  int32_t (*frames)(void* module);
  uint32_t (*savesIssued)(void* module);
  // [any] The number of the newest save of "Save" that is written
  // and in place.
  uint32_t (*savesLanded)(void* module);
  // [host] A state save while no run() can come: writes the take with the points
  // it would play with.
  bool (*writeTake)(void* module, const char* path);
  // [audio] At the start of a run: a copy of the take and its points
  // as they are now begins; false while none can begin yet.
  bool (*beginCopy)(void* module);
  // [host] A state save, once after each beginCopy that succeeded: completes the
  // copy, writes it to `path` (null: nowhere) and ends it.
  bool (*writeCopy)(void* module, const char* path);
};

struct PluginDescriptor {
  LV2_Descriptor lv2;  // first, so the host's descriptor pointer is this one's
  ModuleFactory factory;
  Layout layout;
  const FileSupport* files;  // null: no file parameter
};

// A descriptor for `uri`; the table of a library is static and lives as long
// as the library.
PluginDescriptor MakeDescriptor(const char* uri, ModuleFactory factory, Layout layout,
                                const FileSupport* files = nullptr);

}  // namespace lv2host
