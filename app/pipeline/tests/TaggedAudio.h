#pragma once

// Short audio files of the six output formats made by the ffmpeg CLI, tagged and given a cover
// through TagLib, and read back the same way: shared by the tests of tag copies onto results.
// The inputs carry what files of other programs carry: a described front cover, the name of the
// program that encoded them, and (MP3) a blank ID3v1 tag.
#include <QImage>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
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

// The description the inputs' covers carry (MP4 covers have none).
inline const std::string& coverDescription() {
  static const std::string text = "Vorderseite \u2013 H\u00fclle";
  return text;
}

// The program the inputs name as their encoder; a result names its own writer, never this one.
inline const char* foreignEncoder() { return "Harbour Encoder 2.1"; }
inline const TagLib::String& mp4EncoderItem() {
  static const TagLib::String name("\251too", TagLib::String::Latin1);
  return name;
}

inline void addPictureFrame(TagLib::ID3v2::Tag* tag, const Bytes& cover) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
  frame->setTextEncoding(TagLib::String::UTF8);
  frame->setMimeType("image/jpeg");
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setDescription(text(coverDescription()));
  frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover.data()), unsigned(cover.size())));
  tag->addFrame(frame);
}

inline void addEncoderFrame(TagLib::ID3v2::Tag* tag) {
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TSSE", TagLib::String::Latin1);
  frame->setText(foreignEncoder());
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
    addEncoderFrame(f.ID3v2Tag(true));
    // A blank ID3v1 tag: nothing but the genre byte 0, as some programs leave one.
    f.ID3v1Tag(true)->setGenre("Blues");
    return f.save(TagLib::MPEG::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                  TagLib::File::DoNotDuplicate);
  }
  if (ext == ".wav") {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    setTexts(f.ID3v2Tag());
    setEnglishComment(f.ID3v2Tag());
    addPictureFrame(f.ID3v2Tag(), cover);
    addEncoderFrame(f.ID3v2Tag());
    f.InfoTag()->setFieldText("ISFT", foreignEncoder());
    return f.save(TagLib::RIFF::WAV::File::AllTags);
  }
  if (ext == ".aiff") {
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    setTexts(f.tag());
    setEnglishComment(f.tag());
    addPictureFrame(f.tag(), cover);
    addEncoderFrame(f.tag());
    return f.save();
  }
  if (ext == ".m4a") {
    TagLib::MP4::File f(path.c_str(), false);
    setTexts(f.tag());
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, data));
    f.tag()->setItem("covr", TagLib::MP4::Item(covers));
    f.tag()->setItem(mp4EncoderItem(), TagLib::MP4::Item(TagLib::StringList(foreignEncoder())));
    return f.save();
  }
  if (ext == ".flac") {
    TagLib::FLAC::File f(path.c_str(), false);
    setTexts(f.xiphComment(true));
    f.xiphComment(true)->addField("ENCODER", foreignEncoder());
    auto* picture = new TagLib::FLAC::Picture();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/jpeg");
    picture->setDescription(text(coverDescription()));
    picture->setData(data);
    f.addPicture(picture);
    return f.save();
  }
  return false;
}

// A picture as the file stores it.
struct StoredPicture {
  Bytes data;
  std::string mime;
  int type = -1;  // -1: the family has no picture types (MP4)
  std::optional<std::string> description;  // none: the family has no descriptions (MP4)
};

// Runs `read` with the file's ID3v2 tag (nullptr when it has none) and its INFO tag (WAV only,
// else nullptr) for the formats that keep an ID3v2 tag (MP3, WAV, AIFF); false for the others.
template <typename Read>
bool withID3v2Tag(const std::string& path, Read read) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".mp3") {
    TagLib::MPEG::File f(path.c_str(), false);
    read(f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr, nullptr);
  } else if (ext == ".wav") {
    TagLib::RIFF::WAV::File f(path.c_str(), false);
    read(f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr, f.InfoTag());
  } else if (ext == ".aiff" || ext == ".aif") {
    TagLib::RIFF::AIFF::File f(path.c_str(), false);
    read(f.hasID3v2Tag() ? f.tag() : nullptr, nullptr);
  } else {
    return false;
  }
  return true;
}

// The pictures of the file as its format keeps them, in order.
inline std::vector<StoredPicture> storedPicturesOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  std::vector<StoredPicture> out;
  auto bytes = [](const TagLib::ByteVector& v) { return Bytes(v.begin(), v.end()); };
  auto fromID3 = [&](TagLib::ID3v2::Tag* tag, TagLib::RIFF::Info::Tag*) {
    if (!tag) return;
    for (auto* f : tag->frameList("APIC"))
      if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f))
        out.push_back({bytes(p->picture()), p->mimeType().to8Bit(true), int(p->type()), p->description().to8Bit(true)});
  };
  if (withID3v2Tag(path, fromID3)) return out;
  if (ext == ".m4a") {
    TagLib::MP4::File f(path.c_str(), false);
    if (f.tag() && f.tag()->contains("covr"))
      for (const auto& c : f.tag()->item("covr").toCoverArtList())
        out.push_back({bytes(c.data()),
                       c.format() == TagLib::MP4::CoverArt::JPEG  ? "image/jpeg"
                       : c.format() == TagLib::MP4::CoverArt::PNG ? "image/png"
                                                                  : "format " + std::to_string(int(c.format())),
                       -1, std::nullopt});
  } else if (ext == ".flac") {
    TagLib::FLAC::File f(path.c_str(), false);
    for (auto* p : f.pictureList())
      out.push_back({bytes(p->data()), p->mimeType().to8Bit(true), int(p->type()), p->description().to8Bit(true)});
  }
  return out;
}

inline std::vector<Bytes> picturesOf(const std::string& path) {
  std::vector<Bytes> out;
  for (auto& p : storedPicturesOf(path)) out.push_back(std::move(p.data));
  return out;
}

// Every field of the file that names the program that wrote it, as "FIELD value".
inline std::vector<std::string> encoderNamesOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  std::vector<std::string> names;
  auto fromID3 = [&](TagLib::ID3v2::Tag* tag, TagLib::RIFF::Info::Tag* info) {
    if (tag)
      for (auto* f : tag->frameList("TSSE")) names.push_back("TSSE " + f->toString().to8Bit(true));
    if (info && !info->fieldText("ISFT").isEmpty()) names.push_back("ISFT " + info->fieldText("ISFT").to8Bit(true));
  };
  if (withID3v2Tag(path, fromID3)) return names;
  if (ext == ".m4a") {
    TagLib::MP4::File f(path.c_str(), false);
    if (f.tag() && f.tag()->contains(mp4EncoderItem()))
      names.push_back("too " + f.tag()->item(mp4EncoderItem()).toStringList().toString().to8Bit(true));
  } else if (ext == ".flac") {
    TagLib::FLAC::File f(path.c_str(), false);
    if (f.xiphComment() && f.xiphComment()->contains("ENCODER"))
      names.push_back("ENCODER " + f.xiphComment()->fieldListMap()["ENCODER"].toString().to8Bit(true));
  }
  return names;
}

// What an MP3 file's two tags hold that a copy can double: its comment frames and its ID3v1 tag.
struct Mp3TagForm {
  std::size_t comments = 0;
  std::size_t genres = 0;
  bool hasID3v1 = false;
  std::string v1Comment;
};
inline Mp3TagForm mp3TagFormOf(const std::string& path) {
  Mp3TagForm form;
  TagLib::MPEG::File f(path.c_str(), false);
  if (f.hasID3v2Tag()) {
    form.comments = f.ID3v2Tag()->frameList("COMM").size();
    form.genres = f.ID3v2Tag()->frameList("TCON").size();
  }
  form.hasID3v1 = f.hasID3v1Tag();
  if (form.hasID3v1) form.v1Comment = f.ID3v1Tag()->comment().to8Bit(true);
  return form;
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
    // The name of the writer is the result's own (checked below).
    const bool writerName = key == "ENCODING" || key == "ENCODEDBY" || key == "ENCODER";
    if (!in.count(key) && !allowed.count(key) && !writerName) problems.push_back("invented " + key + "=" + value);
  }
  // The pictures as they were: the same bytes, MIME type, type and description, where the
  // result's family holds them. An MP4 input's cover is the front cover.
  const auto inPictures = storedPicturesOf(input);
  const auto outPictures = storedPicturesOf(result);
  if (outPictures.size() != inPictures.size()) {
    problems.push_back(std::to_string(outPictures.size()) + " pictures, not " + std::to_string(inPictures.size()));
  } else {
    for (std::size_t i = 0; i < inPictures.size(); ++i) {
      const auto& a = inPictures[i];
      const auto& b = outPictures[i];
      const std::string which = "picture " + std::to_string(i);
      if (b.data != a.data) problems.push_back(which + (pixelsOf(b.data) == pixelsOf(a.data) ? " was encoded again"
                                                                                          : " is another picture"));
      if (b.mime != a.mime) problems.push_back(which + " is typed '" + b.mime + "', not '" + a.mime + "'");
      const int wantedType = a.type < 0 ? 3 : a.type;
      if (b.type >= 0 && b.type != wantedType)
        problems.push_back(which + " has picture type " + std::to_string(b.type) + ", not " + std::to_string(wantedType));
      if (b.description && *b.description != a.description.value_or(""))
        problems.push_back(which + " is described '" + *b.description + "', not '" + a.description.value_or("") + "'");
    }
  }
  // The result names its own writer, never the input's.
  for (const auto& name : encoderNamesOf(result))
    if (name.find(foreignEncoder()) != std::string::npos) problems.push_back("the input's encoder name in " + name);
  // Nothing of an MP3 result's tags written twice: no ID3v1 tag the input did not have, no ID3v1
  // comment the input's lacked (readers that merge both tags show it as a second comment), one
  // comment frame, no genre from the ID3v1 genre byte.
  if (std::filesystem::path(result).extension() == ".mp3") {
    const bool inputIsMp3 = std::filesystem::path(input).extension() == ".mp3";
    const Mp3TagForm in = inputIsMp3 ? mp3TagFormOf(input) : Mp3TagForm{};
    const Mp3TagForm out = mp3TagFormOf(result);
    if (out.hasID3v1 != in.hasID3v1) problems.push_back(out.hasID3v1 ? "an ID3v1 tag the input had not" : "no ID3v1 tag");
    if (out.v1Comment != in.v1Comment) problems.push_back("ID3v1 comment '" + out.v1Comment + "'");
    if (out.comments != 1) problems.push_back(std::to_string(out.comments) + " comment frames");
    if (out.genres != (inputIsMp3 ? in.genres : 0)) problems.push_back(std::to_string(out.genres) + " genre frames");
  }
  return problems;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "; ") + l;
  return s;
}

}  // namespace tagged_audio
