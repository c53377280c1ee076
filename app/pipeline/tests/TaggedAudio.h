#pragma once

// Short audio files of the six output formats made by the ffmpeg CLI, tagged and given a cover
// through TagLib, and read back the same way: shared by the tests of tag copies onto results.
#include <QImage>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tagged_audio {

// The six formats a result can have, by the value of "output file format" that makes them.
struct Format {
  const char* name;      // for test names
  const char* extension;
  const char* codec;     // ffmpeg's encoder
  std::int64_t setting;  // "output file format"
};
inline const std::vector<Format>& formats() {
  static const std::vector<Format> all{
      {"WAV", "wav", "pcm_s16le", 0},  {"AIFF", "aiff", "pcm_s16be", 3}, {"ALAC", "m4a", "alac", 2},
      {"AAC", "m4a", "aac", 6},        {"MP3", "mp3", "libmp3lame", 1},  {"FLAC", "flac", "flac", 4},
  };
  return all;
}

using Bytes = std::vector<unsigned char>;

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; true when it exited with 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A second of two tones in the format, without any tag of ffmpeg's own (as a recorder writes it).
inline bool makeAudio(const std::string& path, const Format& format, double seconds = 1.0) {
  return run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=" + std::to_string(seconds) +
             "' -f lavfi -i 'sine=frequency=660:duration=" + std::to_string(seconds) +
             "' -filter_complex amerge=inputs=2 -ar 44100 -c:a " + format.codec +
             " -map_metadata -1 -fflags +bitexact -flags:a +bitexact '" + path + "'");
}

// A small JPEG cover with a pattern, so that a picture that went wrong does not look the same.
inline Bytes makeCover(const std::string& folder) {
  const std::string path = folder + "/cover.jpg";
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x24:rate=1 -frames:v 1 '" + path + "'")) return {};
  return readBytes(path);
}

// The text keys the tests give an input; none a copy may leave out.
inline const std::map<std::string, std::string>& inputTags() {
  static const std::map<std::string, std::string> tags{
      {"TITLE", "Harbour Lights"}, {"ARTIST", "The Quiet Tide"}, {"ALBUM", "Low Water"},
      {"DATE", "2019"},            {"COMMENT", "first take"}};
  return tags;
}

inline TagLib::String text(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// TagLib's generic comment in ID3v2 has no language ("XXX"); players and the tag library take
// an English one as the file's comment.
inline void setEnglishComment(TagLib::ID3v2::Tag* tag) {
  for (auto* f : tag->frameList("COMM"))
    if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(f)) c->setLanguage("eng");
}

inline void addPictureFrame(TagLib::ID3v2::Tag* tag, const Bytes& cover) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
  frame->setMimeType("image/jpeg");
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover.data()), unsigned(cover.size())));
  tag->addFrame(frame);
}

// Writes the input tags and the cover into the file's own tag of its format (ID3v2 in MP3, WAV
// and AIFF; items in MP4; the Xiph comment and a picture block in FLAC).
inline bool tagFile(const std::string& path, const Bytes& cover) {
  const std::string ext = std::filesystem::path(path).extension().string();
  auto setTexts = [](TagLib::Tag* tag) {
    const auto& t = inputTags();
    tag->setTitle(text(t.at("TITLE")));
    tag->setArtist(text(t.at("ARTIST")));
    tag->setAlbum(text(t.at("ALBUM")));
    tag->setYear(unsigned(std::stoul(t.at("DATE"))));
    tag->setComment(text(t.at("COMMENT")));
  };
  const TagLib::ByteVector data(reinterpret_cast<const char*>(cover.data()), unsigned(cover.size()));
  if (ext == ".mp3") {
    TagLib::MPEG::File f(path.c_str(), false);
    setTexts(f.ID3v2Tag(true));
    setEnglishComment(f.ID3v2Tag(true));
    addPictureFrame(f.ID3v2Tag(true), cover);
    return f.save(TagLib::MPEG::File::ID3v2);
  }
  if (ext == ".wav") {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    setTexts(f.ID3v2Tag());
    setEnglishComment(f.ID3v2Tag());
    addPictureFrame(f.ID3v2Tag(), cover);
    return f.save(TagLib::RIFF::WAV::File::ID3v2);
  }
  if (ext == ".aiff") {
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    setTexts(f.tag());
    setEnglishComment(f.tag());
    addPictureFrame(f.tag(), cover);
    return f.save();
  }
  if (ext == ".m4a") {
    TagLib::MP4::File f(path.c_str(), false);
    setTexts(f.tag());
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, data));
    f.tag()->setItem("covr", TagLib::MP4::Item(covers));
    return f.save();
  }
  if (ext == ".flac") {
    TagLib::FLAC::File f(path.c_str(), false);
    setTexts(f.xiphComment(true));
    auto* picture = new TagLib::FLAC::Picture();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setData(data);
    f.addPicture(picture);
    return f.save();
  }
  return false;
}

// The pictures of the file as its format keeps them, in order.
inline std::vector<Bytes> picturesOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  std::vector<Bytes> out;
  auto fromID3 = [&out](TagLib::ID3v2::Tag* tag) {
    if (!tag) return;
    for (auto* f : tag->frameList("APIC"))
      if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f)) {
        const TagLib::ByteVector data = p->picture();
        out.emplace_back(data.begin(), data.end());
      }
  };
  if (ext == ".mp3") {
    TagLib::MPEG::File f(path.c_str(), false);
    fromID3(f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr);
  } else if (ext == ".wav") {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    fromID3(f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr);
  } else if (ext == ".aiff" || ext == ".aif") {
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    fromID3(f.hasID3v2Tag() ? f.tag() : nullptr);
  } else if (ext == ".m4a") {
    TagLib::MP4::File f(path.c_str(), false);
    if (f.tag() && f.tag()->contains("covr"))
      for (const auto& c : f.tag()->item("covr").toCoverArtList()) {
        const TagLib::ByteVector data = c.data();
        out.emplace_back(data.begin(), data.end());
      }
  } else if (ext == ".flac") {
    TagLib::FLAC::File f(path.c_str(), false);
    for (auto* p : f.pictureList()) {
      const TagLib::ByteVector data = p->data();
      out.emplace_back(data.begin(), data.end());
    }
  }
  return out;
}

// The picture's pixels: a cover re-encoded on the way (a JPEG stored as PNG) is the same cover.
inline std::optional<QImage> pixelsOf(const Bytes& encoded) {
  QImage image;
  if (!image.loadFromData(encoded.data(), int(encoded.size()))) return std::nullopt;
  return image.convertToFormat(QImage::Format_RGB32);
}

// Every text property TagLib reads from the file, by its unified key; multiple values joined.
inline std::map<std::string, std::string> propertiesOf(const std::string& path) {
  std::map<std::string, std::string> out;
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.file()) return out;
  for (const auto& [key, values] : ref.file()->properties()) out[key.to8Bit(true)] = values.toString("|").to8Bit(true);
  return out;
}

// What is wrong with a result's tags against its input's: title, artist, album, year and
// comment missing or changed, the cover missing or another picture, keys the input never had
// (`allowed`: those a result has without any copy, such as the own tag), empty values. Empty
// when nothing is.
inline std::vector<std::string> tagProblems(const std::string& input, const std::string& result,
                                            const std::map<std::string, std::string>& allowed = {}) {
  std::vector<std::string> problems;
  const auto in = propertiesOf(input);
  const auto out = propertiesOf(result);
  for (const auto& [key, value] : inputTags()) {
    const auto it = out.find(key);
    if (it == out.end())
      problems.push_back(key + " missing");
    else if (it->second != value)
      problems.push_back(key + " is '" + it->second + "', not '" + value + "'");
  }
  for (const auto& [key, value] : out) {
    if (value.empty()) problems.push_back(key + " is empty");
    if (!in.count(key) && !allowed.count(key)) problems.push_back("invented " + key + "=" + value);
  }
  const auto inPictures = picturesOf(input);
  const auto outPictures = picturesOf(result);
  if (outPictures.size() != inPictures.size()) {
    problems.push_back(std::to_string(outPictures.size()) + " pictures, not " + std::to_string(inPictures.size()));
  } else {
    for (std::size_t i = 0; i < inPictures.size(); ++i) {
      const auto a = pixelsOf(inPictures[i]);
      const auto b = pixelsOf(outPictures[i]);
      if (!b) problems.push_back("picture " + std::to_string(i) + " does not decode");
      else if (a != b) problems.push_back("picture " + std::to_string(i) + " is another picture");
    }
  }
  return problems;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "; ") + l;
  return s;
}

}  // namespace tagged_audio
