/*
 * Builds rekordbox and Traktor collection files as strings from small structs, and holds the
 * folder, file and main-queue helpers that tests use around them. An RbTrack passes through
 * rekordboxTrackXml into rekordboxXml, and an NmlEntry through nmlEntryXml into nmlXml; nothing
 * reaches the disk until a test hands the text to writeFile. Afterwards attributesOf and
 * rawElements turn parsed XML back into plain strings, so a test can compare marks or whole
 * elements with a simple equality. The generated text is therefore part of what tests rely on:
 * attribute order and number formatting show up in their expected strings.
 */
#pragma once

// Collection files made by code, shaped like the programs' own exports: nested playlists,
// thousands of tracks, non-ASCII paths, attributes this system does not own.

#include "src/dj/DJSupport.h"

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace djtest {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards. HOME and the XDG folders point into it, and the
// settings live in memory, so no test reaches the user's own files.
class TempFolder {
 public:
  // mkdtemp overwrites the six X characters inside pattern itself, so the string must be writable
  // and holds the real folder name only after the call. A failure throws, since no test could go
  // on without its folder.
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/brvtag-dj-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    // The calls given ec report a failure there instead of throwing out of the destructor.
    std::error_code ec;
    // Owner rights are added back before deleting, because a folder without write or search
    // permission can't be emptied. The loop body runs before the iterator descends into the folder
    // it just visited, so a locked subfolder is opened up in time for its own contents to be
    // listed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(path_, ec))
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A file that is missing or can't be opened gives an empty string, the same as an empty file.
// Where that difference matters, check that the file exists as well.
inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and replaces an existing file. The stream closes when the
// function returns, so the bytes have left its buffer before the caller's next step reads the
// file.
inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Covers what a double-quoted attribute needs; an apostrophe and the bytes of UTF-8 characters
// pass through unchanged. The loop reads the source and appends to a separate string, so the
// ampersand of an entity it has just written is not escaped a second time.
inline std::string xmlEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

// ---- rekordbox --------------------------------------------------------------------------------

struct RbMark {
  std::string name;
  int type = 0;
  double start = 0;
  // A value of -1 makes the mark a memory cue, while 0 and up is the slot of a hot cue.
  int num = -1;
  bool colours = false;  // rekordbox's Red/Green/Blue, which this system does not own
};

struct RbTrack {
  int id = 0;
  std::string path;  // plain path; written as a percent-encoded file URL
  double totalTime = 240;
  std::vector<RbMark> marks;
  std::vector<std::pair<double, double>> tempos;  // (Inizio, Bpm)
  std::string rawLocation;  // used as is when set
};

// Keeps the track lists in tests to one line. Tempos, length and a raw location have no parameter;
// set them on the returned struct.
inline RbTrack rb(int id, std::string path, std::vector<RbMark> marks = {}) {
  RbTrack t;
  t.id = id;
  t.path = std::move(path);
  t.marks = std::move(marks);
  return t;
}

// "name=value name=value" of an element's attributes, in document order.
inline std::string attributesOf(const pugi::xml_node& n) {
  // Values appear after entity decoding and without quotes, so a value containing a space can't be
  // told from two attributes by looking at the result. An element without attributes gives an
  // empty string.
  std::string s;
  for (const auto& a : n.attributes()) s += std::string(s.empty() ? "" : " ") + a.name() + "=" + a.value();
  return s;
}

inline std::string rekordboxTrackXml(const RbTrack& t) {
  std::ostringstream x;
  const std::string location = t.rawLocation.empty()
                                   ? "file://localhost" + brvtag::dj::fileURLFromPath(t.path).substr(7)
                                   : t.rawLocation;
  // Name and Location vary with the track, while attributes such as Size, Rating and AverageBpm
  // are fixed, whatever tempos holds. The artist is a literal and so carries its ampersand already
  // escaped.
  x << "    <TRACK TrackID=\"" << t.id << "\" Name=\"Track " << t.id << "\" Artist=\"Art &amp; Co\" Kind=\"MP3 File\""
    << " Size=\"7340032\" TotalTime=\"" << t.totalTime << "\" AverageBpm=\"124.00\" DateAdded=\"2024-01-02\""
    << " Location=\"" << xmlEscape(location) << "\" Rating=\"0\">\n";
  for (const auto& [inizio, bpm] : t.tempos)
    x << "      <TEMPO Inizio=\"" << inizio << "\" Bpm=\"" << bpm << "\" Metro=\"4/4\" Battito=\"1\"/>\n";
  for (const auto& m : t.marks) {
    // Start goes through the stream's default formatting: 5.0 is written as "5" and 1.25 as
    // "1.25", with at most six significant digits. Expected strings in tests count on this, and a
    // longer value such as 1234.5678 would be rounded to 1234.57.
    x << "      <POSITION_MARK Name=\"" << xmlEscape(m.name) << "\" Type=\"" << m.type << "\" Start=\"" << m.start
      << "\" Num=\"" << m.num << "\"";
    if (m.colours) x << " Red=\"40\" Green=\"226\" Blue=\"20\"";
    x << "/>\n";
  }
  x << "    </TRACK>\n";
  return x.str();
}

// A collection with the given tracks and a nested playlist tree (a folder inside the root, a
// playlist keyed by id and one keyed by location).
inline std::string rekordboxXml(const std::vector<RbTrack>& tracks, bool withPlaylists = true,
                                const std::string& extraPlaylists = "") {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
  x << "<DJ_PLAYLISTS Version=\"1.0.0\">\n";
  x << "  <PRODUCT Name=\"rekordbox\" Version=\"6.8.2\" Company=\"AlphaTheta\"/>\n";
  x << "  <COLLECTION Entries=\"" << tracks.size() << "\">\n";
  for (const auto& t : tracks) x << rekordboxTrackXml(t);
  x << "  </COLLECTION>\n";
  if (withPlaylists) {
    x << "  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"2\">\n";
    x << "      <NODE Name=\"Sets\" Type=\"0\" Count=\"2\">\n";
    x << "        <NODE Name=\"Friday\" Type=\"1\" KeyType=\"0\" Entries=\"2\">\n";
    // Friday takes the ids of the first two tracks as far as they exist, so an empty or one-track
    // collection can be built too.
    if (!tracks.empty()) x << "          <TRACK Key=\"" << tracks[0].id << "\"/>\n";
    if (tracks.size() > 1) x << "          <TRACK Key=\"" << tracks[1].id << "\"/>\n";
    x << "        </NODE>\n";
    x << "        <NODE Name=\"By place\" Type=\"1\" KeyType=\"1\" Entries=\"1\">\n";
    x << "          <TRACK Key=\"file://localhost/Music/x.mp3\"/>\n        </NODE>\n";
    x << "      </NODE>\n";
    // Pasted in unescaped between the two fixed children of ROOT, so the caller must pass
    // complete, well-formed NODE elements.
    x << extraPlaylists;
    x << "      <NODE Name=\"Warm-up\" Type=\"1\" KeyType=\"0\" Entries=\"0\"/>\n";
    x << "    </NODE>\n  </PLAYLISTS>\n";
  }
  x << "</DJ_PLAYLISTS>\n";
  return x.str();
}

// ---- Traktor ----------------------------------------------------------------------------------

struct NmlCue {
  std::string name = "n.n.";
  int type = 0;
  double startMs = 0;
  double lenMs = 0;
  int hotcue = -1;
};

struct NmlEntry {
  std::string volume = "Macintosh HD";
  std::string dir;   // in Traktor's form "/:Users/:me/:Music/:"
  std::string file;  // "//" for ":"
  std::vector<NmlCue> cues;
  double bpm = 0;
  double playTime = 0;
  std::string modifiedDate = "2023/5/4";
  long modifiedTime = 3600;
  // When false, the entry is written without a LOCATION element, so it names no file.
  bool location = true;
};

inline std::string nmlEntryXml(const NmlEntry& e) {
  std::ostringstream x;
  x << "    <ENTRY MODIFIED_DATE=\"" << e.modifiedDate << "\" MODIFIED_TIME=\"" << e.modifiedTime
    << "\" AUDIO_ID=\"AQAAAAAAAAAA\" TITLE=\"T\" ARTIST=\"A\">\n";
  if (e.location)
    x << "      <LOCATION DIR=\"" << xmlEscape(e.dir) << "\" FILE=\"" << xmlEscape(e.file) << "\" VOLUME=\""
      << xmlEscape(e.volume) << "\" VOLUMEID=\"a1b2c3\"/>\n";
  x << "      <ALBUM TRACK=\"1\" TITLE=\"Album\"/>\n";
  x << "      <MODIFICATION_INFO AUTHOR_TYPE=\"user\"/>\n";
  // The whole-number PLAYTIME drops the fraction that PLAYTIME_FLOAT keeps: 200.7 gives 200 and
  // 200.7.
  x << "      <INFO BITRATE=\"320000\" GENRE=\"House\" PLAYTIME=\"" << static_cast<long>(e.playTime)
    << "\" PLAYTIME_FLOAT=\"" << e.playTime << "\" IMPORT_DATE=\"2023/5/1\" FLAGS=\"12\"/>\n";
  // Zero means no tempo is known, and the element is then left out rather than written with a
  // zero.
  if (e.bpm != 0) x << "      <TEMPO BPM=\"" << e.bpm << "\" BPM_QUALITY=\"100.000000\"/>\n";
  x << "      <LOUDNESS PEAK_DB=\"-0.5\" PERCEIVED_DB=\"0.2\" ANALYZED_DB=\"0.2\"/>\n";
  x << "      <MUSICAL_KEY VALUE=\"21\"/>\n";
  for (const auto& c : e.cues) {
    x << "      <CUE_V2 NAME=\"" << xmlEscape(c.name) << "\" DISPL_ORDER=\"0\" TYPE=\"" << c.type << "\" START=\""
      << c.startMs << "\" LEN=\"" << c.lenMs << "\" REPEATS=\"-1\" HOTCUE=\"" << c.hotcue << "\" COLOR=\"#FF0000\"/>\n";
  }
  x << "    </ENTRY>\n";
  return x.str();
}

// Plain concatenation is enough because dir starts and ends with "/:", as in "Macintosh
// HD/:Users/:me/:a.mp3". The result has the form nmlXml takes in playlistKeys.
inline std::string uniqueIdOf(const NmlEntry& e) { return e.volume + e.dir + e.file; }

// Pass playlistKeys unescaped; they are escaped when written. The keys needn't belong to one of
// the entries, so a playlist can also point at a track outside the collection.
inline std::string nmlXml(const std::vector<NmlEntry>& entries, const std::vector<std::string>& playlistKeys = {}) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";
  x << "<NML VERSION=\"19\"><HEAD COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"></HEAD>\n";
  x << "<MUSICFOLDERS></MUSICFOLDERS>\n";
  x << "  <COLLECTION ENTRIES=\"" << entries.size() << "\">\n";
  for (const auto& e : entries) x << nmlEntryXml(e);
  x << "  </COLLECTION>\n";
  x << "<SETS ENTRIES=\"0\"></SETS>\n";
  x << "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"2\">\n";
  x << "<NODE TYPE=\"PLAYLIST\" NAME=\"Peak time\"><PLAYLIST ENTRIES=\"" << playlistKeys.size()
    << "\" TYPE=\"LIST\" UUID=\"0f\">\n";
  for (const auto& k : playlistKeys)
    x << "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" << xmlEscape(k) << "\"></PRIMARYKEY></ENTRY>\n";
  x << "</PLAYLIST></NODE>\n";
  x << "<NODE TYPE=\"FOLDER\" NAME=\"Old\"><SUBNODES COUNT=\"0\"></SUBNODES></NODE>\n";
  x << "</SUBNODES></NODE></PLAYLISTS>\n";
  x << "<INDEXING></INDEXING>\n</NML>\n";
  return x.str();
}

// Traktor's LOCATION form of an absolute path on the start-up volume.
inline void setTraktorLocation(NmlEntry& e, const fs::path& path) {
  // relative_path drops the leading slash, so the loop sees folder names alone. For
  // "/Users/me/a:b.mp3" dir becomes "/:Users/:me/:" and file becomes "a//b.mp3"; a file directly
  // in the root keeps dir as "/:". The volume is left as the entry has it.
  std::string dir = "/:";
  for (const auto& part : path.parent_path().relative_path()) {
    std::string p = part.string();
    std::string escaped;
    for (char c : p) escaped += c == ':' ? std::string("//") : std::string(1, c);
    dir += escaped + "/:";
  }
  e.dir = dir;
  std::string file;
  for (char c : path.filename().string()) file += c == ':' ? std::string("//") : std::string(1, c);
  e.file = file;
}

// ---- misc -------------------------------------------------------------------------------------

// The raw text of each element selected by the visitor, for comparing untouched content.
inline std::vector<std::string> rawElements(const std::string& xml, const char* collectionPath, const char* elementName) {
  pugi::xml_document doc;
  doc.load_string(xml.c_str());
  std::vector<std::string> out;
  // Parsing with the default options drops comments and whitespace between elements, and
  // format_raw prints without indentation, so two files that differ in layout alone compare equal.
  // Attribute order still counts. A path that matches nothing gives an empty list, and two empty
  // lists are equal too, so check the size where that could hide a mistake.
  for (const auto& n : doc.select_nodes(collectionPath)) {
    (void)elementName;
    std::ostringstream s;
    n.node().print(s, "", pugi::format_raw);
    out.push_back(s.str());
  }
  return out;
}

// Runs main-queue work on the calling thread until done returns true or the time is up.
// Completions delivered on the main queue can't arrive while a test merely blocks, so check the
// result before using what they report.
inline bool drainMain(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return vl::dispatch::mainQueue().drainUntil(done, timeout);
}

// Makes writing any file larger than the limit fail, for the life of the object (a write failure
// that binds root too).
class FileSizeLimit {
 public:
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process; with the signal
  // ignored the write fails with an error instead. The signal stays ignored after the object is
  // gone. The limit belongs to the process, so writes on other threads are bound as well.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit l = old_;
    // Lowering the soft limit alone leaves the hard limit in place, which is what lets an
    // unprivileged process raise it again in the destructor.
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  struct rlimit old_ {};
};

// The string goes through the shell, so callers must quote paths. Zero means that the command ran
// and succeeded; a command that isn't installed gives a non-zero value too.
inline int runCommand(const std::string& command) { return std::system(command.c_str()); }

}  // namespace djtest
