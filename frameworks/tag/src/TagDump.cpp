/*
 * Builds a readable text report of the tags in an audio file, picking one report function by the
 * file's extension. Each report opens the file through TagLib, answers with a one-line message if
 * it is invalid, and otherwise writes its sections into a string stream. The MPEG, WAV, AIFF and
 * FLAC reports share id3v2Block() for ID3v2 frames, while the MP4 and FLAC reports read the same
 * kinds of data from text fields. Small text helpers render the Serato and custom properties for
 * both routes, with the separator passed in as eq. The finished text is returned only if it is
 * valid UTF-8.
 */
#include <brvtag/CustomProperty.h>
#include <brvtag/DataImage.h>
#include <brvtag/Serato.h>
#include <brvtag/TagDump.h>
#include <brvtag/TagID3.h>

#include "PathExtension.h"
#include "families/InfoText.h"
#include "families/TagLibBytes.h"
#include "serato/Bytes.h"

#include <vlplatform/Log.h>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cctype>
#include <cstdio>
#include <iomanip>
#include <sstream>

using brvtag::bytesOf;
using namespace TagLib;

namespace {

// The file constructors below get false for reading audio properties, so this style only fills the
// parameter that follows.
constexpr AudioProperties::ReadStyle kDumpReadStyle = AudioProperties::Average;

// Without true, TagLib would convert to Latin-1, and accented text would then fail the UTF-8 check
// on the finished report.
std::string utf8(const String& s) { return s.to8Bit(true); }
// Uses a stream of its own so that the fixed format and precision do not stick to the report's
// stream; 128 becomes "128.00".
std::string fixed2(double v) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(2) << v;
  return s.str();
}
// The word brings its own leading space: " cue point" gives "1 cue point" but "0 cue points".
std::string plural(std::size_t n, const char* word) { return std::to_string(n) + word + (n == 1 ? "" : "s"); }

// The two tests are independent, so an image gets either text, both or neither; with neither, the
// caller's line simply ends without a suffix.
std::string markerSuffix(const brvtag::Bytes& data) {
  BRVTagDataImage image(data);
  std::string s;
  if (image.isOriginalImage()) s += " (BRV Original)";
  if (image.isCustomImage()) s += " (BRV Customized)";
  return s;
}

// Takes the TagLib base class so that ID3v1, MP4 and Xiph tags print alike. Lines are written even
// for unset fields, which show as '' or, for year and track, as 0.
void tagBlock(std::ostream& out, const Tag& t) {
  out << "title   - '" << utf8(t.title()) << "'\n";
  out << "artist  - '" << utf8(t.artist()) << "'\n";
  out << "album   - '" << utf8(t.album()) << "'\n";
  out << "comment - '" << utf8(t.comment()) << "'\n";
  out << "genre   - '" << utf8(t.genre()) << "'\n";
  out << "year    -  " << t.year() << "\n";
  out << "track   -  " << t.track() << "\n";
}

// The Serato texts from the count on ("2 cue points v2 (1.1) { ... }").
std::string markers2Text(const std::optional<BRVTagSeratoMarker>& m) {
  // Data that could not be read still yields a line, "0 cue points v2 (0.0) {}", which looks the
  // same as a version 0.0 marker without cues.
  std::string s = plural(m ? m->cuePoints().size() : 0, " cue point") + " v2 (" +
                  std::to_string(m ? m->major() : 0) + "." + std::to_string(m ? m->minor() : 0) + ") {";
  // Positions are divided by 1000.0 to print seconds, so index 0 at 12500 with the label "Drop"
  // gives " 0>12.50['Drop'] ". A missing label prints as ''.
  if (m)
    for (const auto& c : m->cuePoints())
      s += " " + std::to_string(c.index()) + ">" + fixed2(c.position() / 1000.0) + "['" + c.label().value_or("") + "'] ";
  return s + "}";
}

// Has the same layout and the same zero values for missing data as markers2Text(), but its cue
// points print no label: index 1 at 30250 gives " 1>30.25 ".
std::string markersOldText(const std::optional<BRVTagSeratoMarkerOld>& m) {
  std::string s = plural(m ? m->cuePoints().size() : 0, " cue point") + " v1 (" +
                  std::to_string(m ? m->major() : 0) + "." + std::to_string(m ? m->minor() : 0) + ") {";
  if (m)
    for (const auto& c : m->cuePoints()) s += " " + std::to_string(c.index) + ">" + fixed2(c.position / 1000.0) + " ";
  return s + "}";
}

// Only the last grid point shows a tempo; the earlier ones show the number of beats up to the next
// point. Points at 0.5 with 64 beats and at 30.5 with tempo 128 print as "0.50<64 beats>
// 30.50<128.00 bpm> ". Positions are printed unscaled, unlike the cue positions above.
std::string gridText(const std::optional<BRVTagSeratoGrid>& g) {
  std::string s = plural(g ? g->gridPoints.size() : 0, " beat grid point") + " (" + std::to_string(g ? g->major : 0) +
                  "." + std::to_string(g ? g->minor : 0) + ") { ";
  if (g)
    for (std::size_t i = 0; i < g->gridPoints.size(); ++i) {
      const auto& p = g->gridPoints[i];
      s += fixed2(p.position);
      if (i + 1 == g->gridPoints.size())
        s += "<" + fixed2(p.tempo) + " bpm> ";
      else
        s += "<" + std::to_string(p.beatsToNext) + " beats> ";
    }
  return s + "}";
}

// The maker's properties: as a line of the MP4 and FLAC reports (eq ": ") or as the decoded
// part of a GEOB frame (eq " = ").
std::string keyText(std::span<const std::uint8_t> data, const char* eq) {
  auto p = propertyWithTagData<BRVTagKey>(data);
  // The second character of eq tells the two layouts apart: " = " has '=' there and ": " has a
  // space. So eq needs at least one character before its terminator, and a new separator must keep
  // this difference.
  if (!p) return std::string(eq[1] == '=' ? " : " : "") + "*UNREADABLE*";
  return "source" + std::string(eq) + "'" + p->source() + "', key" + eq + "'" + p->key().value_or("") +
         "', algorithm" + eq + std::to_string(p->algorithm());
}
// Follows keyText() in layout and failure text, but prints the energy as a bare number without
// quotes.
std::string energyText(std::span<const std::uint8_t> data, const char* eq) {
  auto p = propertyWithTagData<BRVTagEnergy>(data);
  if (!p) return std::string(eq[1] == '=' ? " : " : "") + "*UNREADABLE*";
  return "source" + std::string(eq) + "'" + p->source() + "', energy" + eq + std::to_string(p->energy()) +
         ", algorithm" + eq + std::to_string(p->algorithm());
}
std::string beatsText(std::span<const std::uint8_t> data, const char* eq) {
  auto p = propertyWithTagData<BRVTagBeatGrid>(data);
  // This text starts with " : " whichever eq is passed, and prefixed() in geobDecoded() relies on
  // that start to avoid adding a second one.
  if (!p) return " : *UNREADABLE*";
  // Only the number of beats is printed, not their times; a property without a beat list counts as
  // 0.
  return "source" + std::string(eq) + "'" + p->source() + "', " + std::to_string(p->beats() ? p->beats()->size() : 0) +
         " beats, tempo" + eq + fixed2(p->tempo()) + ", algorithm" + eq + std::to_string(p->algorithm());
}
// Times go to fixed2() without division, unlike the Serato positions, so a time of 12.5 named
// "Intro" gives " 12.50['Intro'] ".
std::string cuesText(std::span<const std::uint8_t> data, const char* eq) {
  auto p = propertyWithTagData<BRVTagCuePoints>(data);
  if (!p) return " : *UNREADABLE*";
  std::string s = "source" + std::string(eq) + "'" + p->source() + "', " + plural(p->cuePoints().size(), " cue point") +
                  " {";
  for (const auto& c : p->cuePoints()) s += " " + fixed2(c.time()) + "['" + c.name().value_or("") + "'] ";
  return s + "}, algorithm" + eq + std::to_string(p->algorithm());
}

// Picks the decoder by the exact, case-sensitive description of the GEOB frame. The result is
// appended to the frame's own text, so an unknown description returns an empty string and adds
// nothing.
std::string geobDecoded(const std::string& description, const brvtag::Bytes& object) {
  const char* eq = " = ";
  // Adds " : " unless the text already starts with it; rfind() with position 0 looks only at the
  // start. "source = ..." gains the prefix, while " : *UNREADABLE*" stays as it is.
  auto prefixed = [](const std::string& body) { return body.rfind(" : ", 0) == 0 ? body : " : " + body; };
  if (description == "Key") return prefixed(keyText(object, eq));
  if (description == "Energy") return prefixed(energyText(object, eq));
  if (description == "BeatGrid") return prefixed(beatsText(object, eq));
  if (description == "CuePoints") return prefixed(cuesText(object, eq));
  if (description == "Serato Markers_") return " : " + markersOldText(BRVTagSeratoMarkerOld::markerWithData(object));
  if (description == "Serato Markers2") return " : " + markers2Text(BRVTagSeratoMarker::markerWithData(object));
  if (description == "Serato BeatGrid") return " : " + gridText(BRVTagSeratoGrid::gridWithData(object));
  return {};
}

// "Quenfold: Ignoring ", the frame's ID and " frame after failed cast." in one format: the ID
// is the one part that varies ("Quenfold: Ignoring GEOB frame after failed cast.").
void failedCast(std::ostream& out, const ByteVector& id) {
  // The message goes to standard output and not into the report. The ID is copied into a string
  // with its length because its bytes need not end in a null character, which %s requires.
  std::printf("Quenfold: Ignoring %s frame after failed cast.\n", std::string(id.data(), id.size()).c_str());
  (void)out;
}

// Needs a non-null tag, which the callers check first. Frames are printed in the tag's order, each
// starting with its ID, and the ID then decides which details follow.
void id3v2Block(std::ostream& out, ID3v2::Tag* tag) {
  out << "ID3v2." << tag->header()->majorVersion() << "." << tag->header()->revisionNumber() << ", "
      << tag->header()->tagSize() << " bytes in tag\n";
  out << "---------\n";
  for (auto* f : tag->frameList()) {
    const ByteVector id = f->frameID();
    out << std::string(id.data(), id.size());
    if (id == "COMM") {
      // The ID alone does not prove the class, since TagLib can keep a frame it does not parse as
      // an UnknownFrame. Hence each typed branch tests its cast before using the pointer.
      auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
      if (!c) { failedCast(out, id); continue; }
      out << " (" << utf8(c->description()) << ")" << " [" << std::string(c->language().data(), c->language().size())
          << "]" << " - '" << utf8(c->toString()) << "'";
    } else if (id == "GEOB") {
      auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(f);
      if (!g) { failedCast(out, id); continue; }
      // The decoded part goes inside the closing quote, directly after the frame's own text. The
      // description picks the decoder, so it is converted to UTF-8 before the comparison.
      out << " (" << utf8(g->description()) << ")" << " <" << g->object().size() << " bytes>" << " - '"
          << utf8(g->toString()) << geobDecoded(utf8(g->description()), bytesOf(g->object())) << "'";
    } else if (id == "TXXX") {
      auto* t = dynamic_cast<ID3v2::UserTextIdentificationFrame*>(f);
      if (!t) { failedCast(out, id); continue; }
      // Upper-casing makes the match ignore case, so "EnergyLevel" is caught too.
      if (t->description().upper() == "ENERGYLEVEL") {
        StringList values = t->fieldList();
        // TagLib keeps the description as the first entry of a TXXX field list. Dropping it from
        // this copy leaves the values: "EnergyLevel", "7" prints as " (EnergyLevel) - '7'". The
        // check is needed because erasing from an empty list is undefined.
        if (!values.isEmpty()) values.erase(values.begin());
        out << " (" << utf8(t->description()) << ")" << " - '" << utf8(values.toString(" ")) << "'";
      } else {
        out << " - '" << utf8(t->toString()) << "'";
      }
    } else if (id == "PRIV") {
      auto* p = dynamic_cast<ID3v2::PrivateFrame*>(f);
      if (!p) { failedCast(out, id); continue; }
      // Only the owner and size are shown, because the private data is arbitrary bytes and could
      // make the whole report invalid UTF-8.
      out << " (" << utf8(p->owner()) << ")" << " - <" << p->data().size() << " bytes>";
    } else if (id == "APIC") {
      auto* p = dynamic_cast<ID3v2::AttachedPictureFrame*>(f);
      if (!p) { failedCast(out, id); continue; }
      out << " (" << utf8(p->description()) << ")" << " <" << p->picture().size() << " bytes>" << " - '"
          << utf8(p->toString()) << "'" << markerSuffix(bytesOf(p->picture()));
    } else if (id == "GRP1" && dynamic_cast<ID3v2::UnknownFrame*>(f)) {
      // The condition has just confirmed the class, so the static cast holds. A GRP1 frame that
      // TagLib parsed into another class goes to the general branch instead. Keeping the data in a
      // local variable keeps its bytes alive during decoding, and a failed decode prints ''.
      const ByteVector d = static_cast<ID3v2::UnknownFrame*>(f)->data();
      out << " - '"
          << BRVTagDecodeGRP1FrameData(reinterpret_cast<const std::uint8_t*>(d.data()), d.size()).value_or("") << "'";
    } else {
      out << " - '" << utf8(f->toString()) << "'";
    }
    out << "\n";
  }
  out << "\n";
}

std::string mpegReport(const std::string& path) {
  // The File object owns the tags, so the pointers taken from it below are valid only while f
  // exists; the report is therefore completed as a string before returning.
  MPEG::File f(path.c_str(), ID3v2::FrameFactory::instance(), false, kDumpReadStyle);
  if (!f.isValid()) return "not a valid mpeg file\n";
  // The has...() calls ask what the file really contains, and false stops TagLib from creating an
  // empty tag when there is none.
  ID3v1::Tag* v1 = f.hasID3v1Tag() ? f.ID3v1Tag(false) : nullptr;
  ID3v2::Tag* v2 = f.hasID3v2Tag() ? f.ID3v2Tag(false) : nullptr;
  // An empty tag is treated as absent, so a file with an empty ID3v1 tag and a filled ID3v2 tag
  // reports only the latter.
  if (v1 && v1->isEmpty()) v1 = nullptr;
  if (v2 && v2->isEmpty()) v2 = nullptr;
  if (!v1 && !v2) return "no ID3V1 or ID3V2 tag found\n";
  std::ostringstream out;
  if (v1) {
    out << "ID3v1 Tag\n---------\n";
    tagBlock(out, *v1);
    out << "\n";
  }
  if (v2) id3v2Block(out, v2);
  return out.str();
}

std::string wavReport(const std::string& path) {
  // Has to come before the file is opened, because TagLib parses the INFO chunk inside the
  // constructor.
  brvtag::installInfoTextReading();
  RIFF::WAV::File f(path.c_str(), false, kDumpReadStyle);
  if (!f.isValid()) return "not a valid wav file\n";
  std::ostringstream out;
  out << "INFO Chunk\n----------\n";
  // A missing INFO chunk does not end the report; the ID3 section still follows, as a WAV file can
  // carry either tag without the other.
  if (!f.hasInfoTag()) {
    out << "not found\n";
  } else {
    RIFF::Info::Tag* info = f.InfoTag();
    const std::pair<const char*, String> lines[] = {{"INAM", info->title()},   {"IART", info->artist()},
                                                    {"IPRD", info->album()},   {"ICMT", info->comment()},
                                                    {"IGNR", info->genre()}};
    // Empty fields are left out here, in contrast to tagBlock(), and a year of 0 is likewise
    // treated as unset.
    for (const auto& [id, value] : lines)
      if (!value.isEmpty()) out << id << " - '" << utf8(value) << "'\n";
    if (info->year() != 0) out << "ICRD - '" << info->year() << "'\n";
  }
  out << "\n";
  ID3v2::Tag* v2 = f.ID3v2Tag();
  // Tests for emptiness as well as null, since TagLib can hand out a tag object for a file that
  // has no ID3 chunk.
  if (!v2 || v2->isEmpty())
    out << "ID3 Tag\n-------\nno ID3 tag found\n";
  else
    id3v2Block(out, v2);
  out << "\n";
  return out.str();
}

// ID3v2 is the only tag kind read here, so an absent or empty one ends the report with a single
// message.
std::string aiffReport(const std::string& path) {
  RIFF::AIFF::File f(path.c_str(), false, kDumpReadStyle);
  if (!f.isValid()) return "not a valid aif(f) file\n";
  ID3v2::Tag* v2 = f.tag();
  if (!v2 || v2->isEmpty()) return "no ID3V2 tag found\n";
  std::ostringstream out;
  id3v2Block(out, v2);
  return out.str();
}

// Several values become one string separated by spaces; a single value comes out unchanged.
std::string joined(const StringList& l) { return utf8(l.toString(" ")); }
// The span borrows the string's bytes. The temporary strings passed in below live until the end of
// the whole output statement, which covers the decoding call; a span stored in a variable would
// outlast its string.
std::span<const std::uint8_t> spanOf(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::string mp4Report(const std::string& path) {
  MP4::File f(path.c_str(), false, kDumpReadStyle);
  if (!f.isValid()) return "not a valid m4a file\n";
  MP4::Tag* tag = f.tag();
  // Invalid files and files without tags get different messages, so the order of the two checks
  // matters.
  if (!tag || tag->isEmpty()) return "no m4a tag found\n";
  std::ostringstream out;
  out << "MP4 Tag\n-------\n";
  tagBlock(out, *tag);
  out << "\nEXTRA\n-----\n";
  // Each use follows a contains() test for the same key, so a missing atom leaves out its line and
  // an atom with empty text still prints one.
  auto text = [&](const char* key) { return joined(tag->item(key).toStringList()); };
  if (tag->contains("----:com.apple.iTunes:initialkey")) out << "key     -  " << text("----:com.apple.iTunes:initialkey") << "\n";
  if (tag->contains("tmpo")) out << "tempo   -  " << tag->item("tmpo").toInt() << "\n";
  if (tag->contains("----:com.apple.iTunes:energylevel"))
    out << "energy  -  " << text("----:com.apple.iTunes:energylevel") << "\n";
  if (tag->contains("trkn")) {
    // tagBlock() has already printed the bare track number; this line adds the total, so the pair
    // 3 and 12 prints "3 of 12", and a total of 0 prints "3 of 0".
    const auto pair = tag->item("trkn").toIntPair();
    out << "track   -  " << pair.first << " of " << pair.second << "\n";
  }
  if (tag->contains("covr")) {
    const auto covers = tag->item("covr").toCoverArtList();
    // The atom can exist with no pictures in it, and this line separates that case from a missing
    // atom, which prints nothing.
    if (covers.isEmpty()) out << "covers - none\n";
    for (const auto& c : covers) out << "cover - [" << c.data().size() << "]" << markerSuffix(bytesOf(c.data())) << "\n";
  }
  // These atoms hold encoded text, so the ...WithEncodedData() functions are used, whereas the
  // GEOB frames pass raw bytes to ...WithData() and gridWithData().
  if (tag->contains("----:com.serato.dj:markers"))
    out << "Serato  -  " << markersOldText(BRVTagSeratoMarkerOld::markerWithEncodedData(spanOf(text("----:com.serato.dj:markers")))) << "\n";
  if (tag->contains("----:com.serato.dj:markersv2"))
    out << "Serato  -  " << markers2Text(BRVTagSeratoMarker::markerWithEncodedData(spanOf(text("----:com.serato.dj:markersv2")))) << "\n";
  if (tag->contains("----:com.serato.dj:beatgrid"))
    out << "Serato  -  " << gridText(BRVTagSeratoGrid::gridWithEncodedData(spanOf(text("----:com.serato.dj:beatgrid")))) << "\n";
  out << "\nCUSTOM\n------\n";
  // Selects the colon layout of the property texts, so a key line reads "source: 'x', key: 'Am',
  // algorithm: 1".
  const char* eq = ": ";
  if (tag->contains("----:com.brevadin.brevadin:key"))
    out << "key     -  " << keyText(spanOf(text("----:com.brevadin.brevadin:key")), eq) << "\n";
  if (tag->contains("----:com.brevadin.brevadin:energy"))
    out << "energy  -  " << energyText(spanOf(text("----:com.brevadin.brevadin:energy")), eq) << "\n";
  if (tag->contains("----:com.brevadin.brevadin:beatgrid"))
    out << "beats   -  " << beatsText(spanOf(text("----:com.brevadin.brevadin:beatgrid")), eq) << "\n";
  if (tag->contains("----:com.brevadin.brevadin:cuepoints"))
    out << "cues    -  " << cuesText(spanOf(text("----:com.brevadin.brevadin:cuepoints")), eq) << "\n";
  out << "\nATOMS\n-----\n";
  // Lists every atom name, including those already shown above, so atoms without a line of their
  // own can still be seen.
  for (const auto& [key, item] : tag->itemMap()) out << "atom    - '" << utf8(key) << "'\n";
  out << "\n";
  return out.str();
}

std::string flacReport(const std::string& path) {
  FLAC::File f(path.c_str(), ID3v2::FrameFactory::instance(), false, kDumpReadStyle);
  if (!f.isValid()) return "not a valid flac file\n";
  // Unlike the MP3 report, this one never stops at a missing tag: Xiph, ID3v2, ID3v1 and images
  // each get a section that says if nothing was found.
  std::ostringstream out;
  Ogg::XiphComment* xiph = f.hasXiphComment() ? f.xiphComment(false) : nullptr;
  if (!xiph || xiph->isEmpty()) {
    out << "Xiph Tag\n--------\nno Xiph tag found\n\n";
  } else {
    out << "Xiph Tag\n--------\n";
    std::size_t width = 0;
    // A first pass finds the longest name so the second can pad the rest: with "KEY" and "ARTIST"
    // the width is 6 and "KEY" gains three spaces.
    for (const auto& [name, values] : xiph->fieldListMap()) width = std::max<std::size_t>(width, utf8(name).size());
    for (const auto& [name, values] : xiph->fieldListMap()) {
      std::string n = utf8(name);
      n.resize(std::max(n.size(), width), ' ');
      // The separator closes and reopens the quotes, so two values A and B print as 'A' + 'B'.
      out << n << " - '" << utf8(values.toString("' + '")) << "'\n";
    }
    out << "\nSUMMARY\n-------\n";
    tagBlock(out, *xiph);
    // Map lookup is case-sensitive and TagLib stores Xiph names in upper case, so the names passed
    // here must be upper case as well.
    auto field = [&](const char* name) { return joined(xiph->fieldListMap()[name]); };
    if (xiph->contains("SERATO_MARKERS_V2"))
      out << "Serato  -  " << markers2Text(BRVTagSeratoMarker::markerWithEncodedData(spanOf(field("SERATO_MARKERS_V2")))) << "\n";
    if (xiph->contains("SERATO_BEATGRID"))
      out << "Serato  -  " << gridText(BRVTagSeratoGrid::gridWithEncodedData(spanOf(field("SERATO_BEATGRID")))) << "\n";
    out << "\nCUSTOM\n------\n";
    const char* eq = ": ";
    if (xiph->contains("KEY")) out << "key     -  " << keyText(spanOf(field("KEY")), eq) << "\n";
    if (xiph->contains("ENERGY")) out << "energy  -  " << energyText(spanOf(field("ENERGY")), eq) << "\n";
    if (xiph->contains("BEATGRID")) out << "beats   -  " << beatsText(spanOf(field("BEATGRID")), eq) << "\n";
    if (xiph->contains("CUEPOINTS")) out << "cues    -  " << cuesText(spanOf(field("CUEPOINTS")), eq) << "\n";
    out << "\n";
  }
  ID3v2::Tag* v2 = f.hasID3v2Tag() ? f.ID3v2Tag(false) : nullptr;
  if (!v2 || v2->isEmpty())
    out << "ID3v2 Tag\n---------\nno ID3v2 tag found\n\n";
  else
    id3v2Block(out, v2);
  ID3v1::Tag* v1 = f.hasID3v1Tag() ? f.ID3v1Tag(false) : nullptr;
  out << "ID3v1 Tag\n---------\n";
  if (!v1 || v1->isEmpty())
    out << "no ID3v1 tag found\n";
  else
    tagBlock(out, *v1);
  out << "\n\n";
  out << "Images\n--------\n";
  // The pictures belong to the file object, so they are only read here and must not be deleted.
  const auto pictures = f.pictureList();
  if (pictures.isEmpty()) out << "no images found\n";
  for (auto* p : pictures) {
    // A null entry is logged and skipped, and the remaining images are still listed.
    if (!p) {
      vl::log::printf(vl::log::Level::Warning, "BRVTag: APIC frame ignored after failed cast");
      continue;
    }
    out << "image - [" << p->data().size() << "]" << markerSuffix(bytesOf(p->data())) << "\n";
  }
  return out.str();
}

}  // namespace

std::optional<std::string> BRVTagDescription(const std::string& path) {
  // The comparisons below are with lower-case literals, so the extension must be lowered first for
  // "MP3" to match.
  const std::string ext = brvtag::lowerPathExtension(path);
  std::string report;
  if (ext == "mp3")
    report = mpegReport(path);
  else if (ext == "wav")
    report = wavReport(path);
  else if (ext == "aif" || ext == "aiff")
    report = aiffReport(path);
  else if (ext == "m4a" || ext == "mp4")
    report = mp4Report(path);
  else if (ext == "flac")
    report = flacReport(path);
  else
    return std::string("not a mp3, m4a, mp4, wav, or aif(f) file\n");
  // Frame IDs and comment languages are copied into the report as raw bytes, so damaged tags can
  // make it invalid UTF-8. That is the one case that returns nullopt; an unsupported extension or
  // an invalid file returns a message as ordinary text.
  if (!brvtag::be::isValidUtf8(reinterpret_cast<const std::uint8_t*>(report.data()), report.size()))
    return std::nullopt;
  return report;
}
