// The file-system work of Loopcatch's sample files, apart from the WAVE
// format: opening only regular files, without blocking; a save's temporary
// file beside its target, created exclusively and named after the target so
// that a later save removes what a killed one left; putting a complete file
// in place in one step. FileReader and FileWriter are its callers: [worker]
// and [host] (saves), and the "File Name" load on [audio] (OpenRegularFile
// without waiting), never a block routine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace FileAccess {

// Opens `path` for reading only if it is a regular file; anything else (a
// folder, a device, a named pipe, whose opening may wait for a writer) is
// refused without blocking. Null when refused or missing. `mayWait` (a file
// worker, not the audio thread): on Windows a file locked for a moment (by a
// replacement under way) is tried again, for 2 s at most.
FILE* OpenRegularFile(const char* path, bool mayWait);
// Whether a save may put its file at `path`: nothing is there, or a regular file.
bool MayReplace(const std::string& path);

// The temporary file of save number `number` of the target `path`:
// "~NAME.NUMBER.part" in the target's folder.
std::string PartPath(const std::string& path, uint64_t number);
// Removes the temporary files that earlier saves of `path` left behind (a
// save killed part-way); a save still running keeps its own.
void RemoveStaleParts(const std::string& path);
// Creates the temporary file at `part`, failing if anything is there, and
// marks it as in use by a running save. Null when the name is taken.
FILE* CreatePart(const std::string& part);
// This process's number, which keeps temporary names apart across processes.
uint64_t ProcessNumber();

// Puts the complete file `from` in place of `to` in one step: `to` is either
// the old file or the new one, never missing, whatever fails. On Windows a
// reader holding `to` open without sharing its deletion keeps it from being
// replaced: tried again until it lets go, for 2 s at most. [worker] or [host].
bool PutInPlace(const std::string& from, const std::string& to);
// Hands everything written to the operating system and waits until it is on
// the disk, so that the file put in place is never an empty shell after a crash.
bool FlushToDisk(FILE* file);

}  // namespace FileAccess
