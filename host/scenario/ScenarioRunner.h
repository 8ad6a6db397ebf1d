// Runs a Scenario: creates and opens the instances as a host does, feeds
// their inputs block by block, applies the timed changes at their frames,
// writes the output files with their pictures and reports on them.
#pragma once

#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "Pictures.h"
#include "RenderProgress.h"
#include "Scenario.h"
#include "Warnings.h"

namespace modhost {

class AudioWriter;

class ScenarioRunner {
 public:
  struct Options {
    PictureOptions pictures;             // waveform and spectrogram beside every file
    RenderProgress* progress = nullptr;  // told after every block; none: nobody watches
    // Set by a signal handler (to the signal's number): the render stops
    // between blocks, removes its unfinished files and throws RenderStopped.
    const volatile std::sig_atomic_t* stop = nullptr;
    Warnings* warnings = nullptr;  // what the render finds doubtful; none: not shown
  };

  ScenarioRunner(const Scenario& scenario, Options options, std::ostream& report);
  ~ScenarioRunner();
  // Throws UsageError for files that cannot be written or waited for, and
  // RenderStopped when `stop` is set.
  void Run();

 private:
  // Checks the output folders, makes the scenario's folder, readies the
  // signals and notes the files the waits are for.
  void Prepare();
  void CreateInstances();
  // Closes the instances, which ends their background file work too.
  void CloseInstances();
  void Apply(const Action& action);
  // Throws RenderStopped when a signal has asked for it.
  void CheckStop() const;
  // Sleeps `seconds` of wall-clock time, checking for a stop.
  void Sleep(double seconds) const;
  // Waits until a complete file other than the one seen last lies at `path`.
  void WaitForFile(const std::string& path);
  const float* Source(const SourceRef& source);
  // The file-name pins and "Reload" of the instances (the kReload and kSave
  // roles of their pin tables), to look at the files they load (the modules
  // say nothing of a file they cannot load).
  void FindFilePins();
  // Sent pin values: a new file name, or "Reload" on, gets its file looked at.
  void NoteSettings(size_t instance, const std::vector<PinSetting>& settings);
  // Warns of a file the module cannot load; true when it can.
  bool CheckFile(size_t instance, const std::string& where, bool missingMatters);
  // After a block in which "Reload" went on: waits until the lead's file
  // worker has opened the file and sleeps again, so that the next block
  // takes the loaded sound, on every run at the same frame.
  void WaitForLoads();
  // Every output silent: says so, with the likely cause.
  // Puts every file in place, or none.
  static void FinishAll(const std::vector<std::unique_ptr<AudioWriter>>& writers);
  void WarnIfSilent(const std::vector<std::unique_ptr<AudioWriter>>& writers);
  void Warn(const std::string& where, const std::string& message) const;
  void RenderSignals(int64_t clock, int32_t frames);
  // The names of an output file's channels for its pictures.
  std::vector<std::string> ChannelNames(const OutputFile& out) const;

  const Scenario& scenario_;
  Options options_;
  std::ostream& report_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<std::unique_ptr<SignalGenerator>> generators_;
  std::vector<std::vector<float>> signalBlocks_;  // this block's samples of every signal
  // Of every wait's file: what lay there before the render, then after each
  // wait on it. The modules save by renaming a new file into place, so a
  // save that landed shows as another identity.
  std::map<std::string, std::optional<FileIdentity>> seenFiles_;
  struct FilePins {
    int32_t fileName = -1;  // a text pin naming a WAV file the module loads
    int32_t reload = -1;    // "Reload": the file worker loads the file again
    std::string path;       // what the file name names now, resolved
    bool saved = false;     // the scenario saves there (a "Save", or a wait): may be missing
  };
  std::vector<FilePins> filePins_;
  struct PendingReload {
    std::string path;  // resolved
    int openBefore;    // descriptors open on it before the block
  };
  std::vector<PendingReload> reloads_;  // the leads' reloads of this block
};

}  // namespace modhost
