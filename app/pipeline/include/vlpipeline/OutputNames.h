#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// The output files of one batch run. Tasks run side by side, and two inputs can lead to the same
// output file (Song.m4a and Song.flac both into MP3 beside them, or two folders into one output
// folder). Each output path belongs to the first item that claims it for the rest of the run;
// another item gets the next free numbered name ("Song_VL 2.mp3", "Song_VL 3.mp3", …), so no
// result of the run is written over another. The same item claiming again gets its own name
// back. Files left by earlier runs are not claims: a new run replaces them as before.
// Thread-safe.
class VLOutputNames {
 public:
  // The name (without extension) under which `owner` (the input's path) writes into `folder`:
  // `name` itself unless another owner of this run holds "<folder>/<name>.<extension>", else
  // "<name> 2", "<name> 3" and so on, the first that is free. The path is claimed when returned.
  // A name `usable` refuses (a file of the user's is there) is passed over as a claimed one is.
  std::string claim(const std::string& folder, const std::string& name, const std::string& extension,
                    const std::string& owner, const std::function<bool(const std::string&)>& usable = {});

  // A descriptor of `folder` (the caller closes it), opened the first time the run asks for it
  // and the same folder for the rest of the run: a name swapped for a link to another folder
  // mid-run does not move the later results there. -1 with errno set when it does not open.
  int folderDescriptor(const std::string& folder);

  VLOutputNames() = default;
  ~VLOutputNames();
  VLOutputNames(const VLOutputNames&) = delete;
  VLOutputNames& operator=(const VLOutputNames&) = delete;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> owners_;  // normalised output path → owner
  std::map<std::string, int> folders_;         // folder as asked for → its descriptor
};
