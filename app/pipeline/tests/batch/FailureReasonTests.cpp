#include "../TestSupport.h"

#include <vlpipeline/FailureReason.h>
#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vl::pipeline;
using namespace vl::pipeline::testing;
namespace fs = std::filesystem;

// A failed file used to show only "Error: 2"; the row now says what went wrong.
TEST(FailureReason, TheInputFileAndTheFirstErrorLineSayWhatWentWrong) {
  TempFolder folder;
  writeFile(folder / "notes.mp3", "just some text, not audio");
  writeFile(folder / "empty.wav", "");
  writeFile(folder / "song.wav", "RIFF....WAVE");
  struct Case {
    std::string file;
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"missing.wav", "could not open audio file ('missing.wav') (-43)", "File not found"},
      {"empty.wav", "could not open audio file ('empty.wav') (1685348671)", "Empty file"},
      {"notes.mp3", "could not open audio file ('notes.mp3') (1954115647)", "Not an audio file"},
      {"song.wav", "could not process 'song.wav': 6 channels (only mono and stereo files are supported)",
       "Mono and stereo only"},
      {"song.wav",
       "could not record the temporary file: Not enough space for the temporary file in '/home/u/.cache/velmora/tmp' "
       "(2.54 GB needed, 1.00 GB free)",
       "Not enough space for the temporary file in '/home/u/.cache/velmora/tmp'"},
      // The readers refuse such files first, in their own words.
      {"song.wav", "'/in/song.wav' has 6 channels: files with more than two channels are not supported",
       "Mono and stereo only"},
      {"song.wav", "could not create new WAV file ('/out/song_VL.wav') (Permission denied)",
       "Could not write result: no permission"},
      {"song.wav", "could not open new mp3 file: /out/song_VL.mp3 No space left on device", "Disk full"},
      {"song.wav", "could not record flac data (No space left on device)", "Disk full"},
      {"song.wav", "could not record alac data (Disk quota exceeded)", "Disk full"},
      {"song.wav", "could not record mp3 information header (No space left on device)", "Disk full"},
      {"song.wav", "could not record mp3 information header (Input/output error)", "Could not write result: input/output error"},
      {"song.wav", "could not record wav data (File too large)", "Could not write result: file too large"},
      {"song.wav", "could not record aac data (-36)", "Could not write result"},
      {"song.wav", "could not put recorded file in place at '/out/song_VL.mp3' (No space left on device)",
       "Disk full"},
      {"song.wav", "output folder '/gone' does not exist!", "Output folder unusable"},
      {"song.wav", "could not backup original file to '/b/song.wav' (Permission denied)",
       "Backup failed: no permission"},
      // The backup folder's disk, not the one the results go to: the user needs to know which.
      {"song.wav", "could not backup original file to '/b/song.wav' (No space left on device)",
       "Backup failed: disk full"},
      {"song.wav", "could not backup original file to '/b/song.wav' (Disk quota exceeded)",
       "Backup failed: disk full"},
      {"song.wav", "The tags of '/out/song_VL.flac' were not saved: the copy to save the tags in could not be written "
                   "(No space left on device)",
       "Disk full"},
      // Tags that did not fit the room the result was written with: the room the save needed.
      {"song.wav", "The tags of '/out/song_VL.flac' were not saved: there is no room for the tags (No space left on "
                   "device): the file needs 61.4 MB free to take its tags",
       "Disk full: the result needs 61.4 MB free for its tags"},
      {"song.wav", "could not move processed file to '/m/song.wav' (File exists)",
       "Could not replace original"},
      {"song.wav", "could not process '/in/song.wav': its result of 4.19 GiB is more than an AIFF file holds (4 GiB)",
       "Too long for AIFF (4 GiB at most)"},
      {"song.wav", "", ""},  // nothing more than the code is known
      {"song.wav", "could not do something (Read-only file system)", "Failed: disk is read-only"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureReasonFor(folder / c.file, c.line), c.reason) << c.file << " / " << c.line;
}

TEST(FailureReason, OnlyTheFirstErrorLineOfTheOwnThreadCounts) {
  const FirstErrorLine first;
  std::thread([] { vl::log::error("could not open audio file ('other task') (1)"); }).join();
  vl::log::info("could not set something (informational)");
  vl::log::error("could not open audio file ('mine') (2)");
  vl::log::error("could not close audio file (3)");
  EXPECT_EQ(first.line(), "could not open audio file ('mine') (2)");
}

// A read-only or missing output folder failed every file alike, one after another; the batch
// now finds it before it starts.
TEST(FailureReason, AnOutputFolderThatCannotTakeResultsIsFoundBeforeTheBatch) {
  TempFolder folder;
  fs::create_directories(folder / "out");
  writeFile(folder / "file", "x");
  EXPECT_EQ(outputFolderProblem(1, ""), std::nullopt) << "results beside the inputs: checked per file";
  EXPECT_EQ(outputFolderProblem(2, folder / "missing"), std::nullopt);
  EXPECT_EQ(outputFolderProblem(0, folder / "out"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(folder / "out")) << "the write test leaves nothing behind";
  struct Case {
    std::string folder;
    std::string fragment;
  };
  // As root a mode does not stop writing: a folder of the kernel's own stands in.
  std::string readOnly = "/proc";
  if (::geteuid() != 0) {
    fs::create_directories(folder / "locked");
    ::chmod((folder / "locked").c_str(), 0555);
    readOnly = folder / "locked";
  }
  const Case cases[] = {
      {"", "No output folder is set"},
      {folder / "missing", "does not exist"},
      {folder / "file", "is not a folder"},
      {readOnly, "cannot be written to"},
  };
  for (const auto& c : cases) {
    const auto problem = outputFolderProblem(0, c.folder);
    ASSERT_TRUE(problem) << c.folder;
    EXPECT_NE(problem->find(c.fragment), std::string::npos) << *problem;
    if (!c.folder.empty()) {
      EXPECT_NE(problem->find("'" + c.folder + "'"), std::string::npos) << *problem;
    }
  }
  ::chmod((folder / "locked").c_str(), 0755);
}

}  // namespace

namespace {

// The error lines of one source file: the text of each literal that follows `Level::Error,` or
// `log::error(` (adjacent literals joined), with the line it starts on.
std::vector<std::pair<int, std::string>> reasonWalkErrorLines(const fs::path& source) {
  std::ifstream in(source);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<int, std::string>> lines;
  for (const std::string_view marker : {std::string_view("Level::Error,"), std::string_view("log::error(")}) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      std::size_t p = at + marker.size();
      std::string literal;
      for (;;) {
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        if (p >= text.size() || text[p] != '"') break;
        ++p;
        while (p < text.size() && text[p] != '"') {
          if (text[p] == '\\' && p + 1 < text.size()) {
            literal += text[p + 1] == 'n' ? '\n' : text[p + 1];
            p += 2;
            continue;
          }
          literal += text[p++];
        }
        ++p;
      }
      if (!literal.empty())
        lines.emplace_back(int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 1, literal);
    }
  }
  return lines;
}

// The line as written: every conversion filled with a plain word or number.
std::string reasonWalkFilled(const std::string& format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() && std::strchr("0123456789.lhzj-+ #", format[j])) ++j;
    if (j >= format.size()) break;
    out += format[j] == 's' ? "/music/song_VL.wav" : format[j] == '%' ? "%" : "-50";
    i = j;
  }
  return out;
}

}  // namespace

// The row of a failed file says why in a few words; a line that maps to none left "reason
// unknown" or "Error: 2" in the row. Every error line the recorders and the batch write for a
// file maps to a reason. (The pending-work lines are written at start, for no file's row; the
// row's own line and lines that only forward another one are left out.)
TEST(FailureReason, EveryErrorLineOfTheRecordersAndTheBatchMapsToAReason) {
  TempFolder folder;
  writeFile(folder / "song.wav", "RIFF....WAVE");
  const fs::path sources = VL_TEST_SOURCE_DIR;
  std::size_t walked = 0;
  for (const char* sub : {"src/recorders", "src/batch"}) {
    for (const auto& entry : fs::directory_iterator(sources / sub)) {
      if (entry.path().extension() != ".cpp" || entry.path().filename() == "PendingWork.cpp" ||
          entry.path().filename() == "FailureReason.cpp")
        continue;
      for (const auto& [line, format] : reasonWalkErrorLines(entry.path())) {
        if (format.rfind("%s", 0) == 0 || format.find("(error 2)") != std::string::npos) continue;
        ++walked;
        const std::string written = reasonWalkFilled(format);
        EXPECT_NE(failureReasonFor(folder / "song.wav", written), "")
            << entry.path().filename().string() << ":" << line << ": \"" << written << "\"";
      }
    }
  }
  EXPECT_GT(walked, std::size_t(50));
  // The lines written through another one, as they reach the row.
  const std::pair<std::string, std::string> forwarded[] = {
      {"could not record flac data (Input/output error)", "Could not write result: input/output error"},
      {"error writing mp3 data", "Could not write result"},
      {"could not create '/music/.velmora.part-a1b2c3' (File name too long)", "Could not write result: file name too long"},
      {"could not create '/music/" + std::string(252, 'x') + "_VL.flac' (File name too long)",
       "Could not write result: file name too long"},
      {"could not create a hidden file beside '/music/song_VL.wav'", "Could not write result"},
      {"could not process '/music/song.wav': the input changed or ended while it was read (2646000 of 26460000 frames)",
       "Input changed while read"},
      {"could not process '/music/song.wav': the file holds no audio (it has no frames)", "No audio in file"},
  };
  for (const auto& [line, reason] : forwarded) EXPECT_EQ(failureReasonFor(folder / "song.wav", line), reason) << line;
}
