#include <brvtag/Image.h>
#include <brvtag/TagCopy.h>

#include "OwnFileRegistry.h"
#include "families/FamilySupport.h"
#include "families/BRVWAVFile.h"
#include "families/Rf64View.h"
#include "families/TagLibGenre.h"
#include "save/GuardedSave.h"

#include <vlplatform/Log.h>

#include <taglib/aifffile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/tfilestream.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

using namespace TagLib;
using brvtag::save::Container;
using brvtag::save::Written;

void dprintV2Tag(ID3v2::Tag*) {}
void dprintMP4Tag(MP4::Tag*) {}

namespace {

constexpr AudioProperties::ReadStyle kCopyReadStyle = AudioProperties::Average;

String imageMimeType(const ByteVector& data, const String& fallback) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  return String(brvtag::pictureMimeType(std::span(bytes, data.size()), fallback.to8Bit(true)), String::UTF8);
}

// The fields that name the program that wrote a file. A result was written by this system's
// encoders, which name themselves there (or leave the field out): the input's name is not
// carried over onto it.
const char* const kID3EncoderFrame = "TSSE";
const String kMP4EncoderItem("\251too", String::Latin1);
const char* const kInfoEncoderField = "ISFT";
const char* const kXiphEncoderField = "ENCODER";
// The mean of the MP4 freeform items that hold a user's own text fields.
constexpr const char* kUserTextKeyPrefix = "----:com.apple.iTunes:";

MP4::CoverArt::Format coverFormat(const ByteVector& data, MP4::CoverArt::Format fallback) {
  const String mime = imageMimeType(data, "");
  if (mime == "image/jpeg") return MP4::CoverArt::JPEG;
  if (mime == "image/png") return MP4::CoverArt::PNG;
  if (mime == "image/gif") return MP4::CoverArt::GIF;
  if (mime == "image/bmp") return MP4::CoverArt::BMP;
  return fallback;
}

// Runs a copy onto the destination through the guarded save: the destination is replaced by a
// checked copy, or left untouched. The source's and the destination's tags must have been read
// whole, or the copy would carry or keep only part of them.
bool copyThroughSave(const char* function, const std::string& source, Container sourceKind,
                     const std::string& destination, Container destinationKind,
                     const std::function<Written(const std::string& copy)>& write) {
  if (auto problem = brvtag::save::unreadTagProblem(source, sourceKind)) {
    vl::log::printf(vl::log::Level::Error, "%s: the tags of source '%s' cannot be read whole: %s", function,
                    source.c_str(), problem->c_str());
    return false;
  }
  if (auto problem = brvtag::save::layoutProblem(destination, destinationKind)) {
    // Found before TagLib opens the file, so the line adds what is wrong with it in parentheses.
    vl::log::printf(vl::log::Level::Error, "%s: destination file not valid '%s' (%s)", function, destination.c_str(),
                    problem->c_str());
    return false;
  }
  brvtag::save::Job job;
  job.path = destination;
  job.container = destinationKind;
  job.write = write;
  if (auto problem = brvtag::save::run(job)) {
    vl::log::printf(vl::log::Level::Error, "%s: '%s' was not changed: %s", function,
                    brvtag::shownPath(destination).c_str(),
                    problem->c_str());
    return false;
  }
  return true;
}

Written written(bool saved) { return saved ? Written::Done : Written::Failed; }

template <class F>
bool openedValid(const F& file, const char* function, const char* which, const std::string& path) {
  if (file.isValid()) return true;
  // `which` names the side: "%s: source file not valid '%@'" and its destination twin.
  vl::log::printf(vl::log::Level::Error, "%s: %s file not valid '%s'", function, which, path.c_str());
  return false;
}

// Moves every frame of the source tag to the destination, in order, except the genre (copied
// as text), the "iTunNORM" comment, the "Serato Autotags" object and the encoder's name, which
// are dropped.
void transferFrames(ID3v2::Tag* source, ID3v2::Tag* destination) {
  dprintV2Tag(source);
  while (!source->frameList().isEmpty()) {
    ID3v2::Frame* f = source->frameList().front();
    const ByteVector id = f->frameID();
    if (id == "TCON") {
      // As text, each genre a value of its own, as the source lists them.
      brvtag::setID3GenreValues(*destination, brvtag::id3GenreValues(*source));
      source->removeFrame(f, true);
      continue;
    }
    if (id == "COMM") {
      auto* c = dynamic_cast<ID3v2::CommentsFrame*>(f);
      if (c && c->description() == "iTunNORM") {
        source->removeFrame(f, true);
        continue;
      }
    }
    if (id == kID3EncoderFrame) {
      source->removeFrame(f, true);
      continue;
    }
    if (id == "APIC") {
      // The MIME type follows the picture's bytes, whatever the source claimed.
      if (auto* p = dynamic_cast<ID3v2::AttachedPictureFrame*>(f)) p->setMimeType(imageMimeType(p->picture(), p->mimeType()));
    }
    if (id == "GEOB") {
      auto* g = dynamic_cast<ID3v2::GeneralEncapsulatedObjectFrame*>(f);
      if (g && g->description() == "Serato Autotags") {
        source->removeFrame(f, true);
        continue;
      }
    }
    source->removeFrame(f, false);
    destination->addFrame(f);
  }
}

ID3v2::Frame* firstOrNewTextFrame(ID3v2::Tag* tag, const char* id) {
  const auto& frames = tag->frameList(id);
  if (!frames.isEmpty()) return frames.front();
  auto* f = new ID3v2::TextIdentificationFrame(id, ID3v2::FrameFactory::instance()->defaultTextEncoding());
  tag->addFrame(f);
  return f;
}

}  // namespace

bool BRVCopyTagID3(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagID3(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  MPEG::File src(&srcStream, ID3v2::FrameFactory::instance(), false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  return copyThroughSave(fn, source, Container::MPEG, destination, Container::MPEG, [&](const std::string& copy) {
    MPEG::File dst(copy.c_str(), ID3v2::FrameFactory::instance(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    int mask = MPEG::File::ID3v2;
    ID3v1::Tag* v1 = src.hasID3v1Tag() ? src.ID3v1Tag(false) : nullptr;
    const bool hasV1 = v1 && !v1->isEmpty();
    if (hasV1) {
      mask = MPEG::File::ID3v1 | MPEG::File::ID3v2;
      Tag::duplicate(v1, dst.ID3v1Tag(true), true);
    }
    // An APE tag goes over whole, as the ID3 tags do: its values are often the only ones a file has.
    APE::Tag* ape = src.hasAPETag() ? src.APETag(false) : nullptr;
    if (ape && !ape->isEmpty()) {
      APE::Tag* target = dst.APETag(true);
      for (const auto& [key, item] : ape->itemListMap()) target->setItem(key, item);
      mask |= MPEG::File::APE;
    }
    ID3v2::Tag* v2 = src.hasID3v2Tag() ? src.ID3v2Tag(false) : nullptr;
    if (!v2 || v2->isEmpty()) {
      if (!hasV1 && !(mask & MPEG::File::APE)) return Written::NothingToWrite;
      return written(dst.save(mask & ~MPEG::File::ID3v2, File::StripOthers, ID3v2::v4, File::DoNotDuplicate));
    }
    transferFrames(v2, dst.ID3v2Tag(true));
    return written(dst.save(mask, File::StripOthers, ID3v2::v4, File::DoNotDuplicate));
  });
}

namespace {

// A box of an MP4 file: where it starts, its whole size and its type. Boxes of 64-bit size are
// left out (no chapter list lives in one).
struct MP4Box {
  long offset = 0;
  long size = 0;
  ByteVector type;
};

// The boxes in [begin, end) of the bytes.
std::vector<MP4Box> mp4Boxes(const ByteVector& data, long begin, long end) {
  std::vector<MP4Box> boxes;
  for (long pos = begin; pos + 8 <= end;) {
    const long size = long(data.toUInt(unsigned(pos), true));
    if (size < 8 || pos + size > end) break;
    boxes.push_back({pos, size, data.mid(unsigned(pos + 4), 4)});
    pos += size;
  }
  return boxes;
}

const MP4Box* findBox(const std::vector<MP4Box>& boxes, const char* type) {
  for (const auto& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// The top-level "moov" box of a file, read whole, and where it starts; empty when there is none.
std::pair<ByteVector, long> readMovie(FileStream& stream) {
  const long length = stream.length();
  for (long pos = 0; pos + 8 <= length;) {
    stream.seek(pos);
    const ByteVector header = stream.readBlock(8);
    if (header.size() != 8) break;
    const long size = long(header.toUInt(0, true));
    if (size < 8 || pos + size > length) break;
    if (header.mid(4, 4) == "moov") {
      stream.seek(pos);
      return {stream.readBlock(unsigned(size)), pos};
    }
    pos += size;
  }
  return {ByteVector(), 0};
}

// The movie's length in seconds, from its "mvhd" box; negative when it does not read.
double movieSeconds(const ByteVector& moov) {
  const auto boxes = mp4Boxes(moov, 8, long(moov.size()));
  const MP4Box* mvhd = findBox(boxes, "mvhd");
  if (!mvhd || mvhd->size < 32) return -1;
  const unsigned at = unsigned(mvhd->offset + 8);
  const bool wide = moov[at] == 1;
  if (wide && mvhd->size < 44) return -1;
  const double scale = moov.toUInt(at + (wide ? 20 : 12), true);
  const double duration = wide ? double(moov.toLongLong(at + 24, true)) : double(moov.toUInt(at + 16, true));
  return scale > 0 ? duration / scale : -1;
}

// Adds `delta` to every chunk offset of the movie's tracks that points at or past `from`.
void shiftChunkOffsets(ByteVector& moov, long from, long delta) {
  std::function<void(long, long)> walk = [&](long begin, long end) {
    for (const auto& box : mp4Boxes(moov, begin, end)) {
      if (box.type == "trak" || box.type == "mdia" || box.type == "minf" || box.type == "stbl") {
        walk(box.offset + 8, box.offset + box.size);
      } else if ((box.type == "stco" || box.type == "co64") && box.size >= 16) {
        const bool wide = box.type == "co64";
        const unsigned count = moov.toUInt(unsigned(box.offset + 12), true);
        const unsigned width = wide ? 8 : 4;
        for (unsigned i = 0; i < count && box.offset + 16 + long((i + 1) * width) <= box.offset + box.size; ++i) {
          const unsigned at = unsigned(box.offset + 16) + i * width;
          const long long offset = wide ? moov.toLongLong(at, true) : moov.toUInt(at, true);
          if (offset < from) continue;
          const ByteVector moved = wide ? ByteVector::fromLongLong(offset + delta, true)
                                        : ByteVector::fromUInt(unsigned(offset + delta), true);
          for (unsigned k = 0; k < width; ++k) moov[at + k] = moved[k];
        }
      }
    }
  };
  walk(8, long(moov.size()));
}

void setBoxSize(ByteVector& data, long offset, long size) {
  const ByteVector bytes = ByteVector::fromUInt(unsigned(size), true);
  for (unsigned k = 0; k < 4; ++k) data[unsigned(offset) + k] = bytes[k];
}

// Carries the source's chapter list (the "chpl" box in the movie's user data, in absolute time)
// into the copy: only when the copy has none and its movie is as long as the source's, so that
// each chapter still starts on the same music. False when the copy could not be written.
bool keepChapterList(const std::string& source, const std::string& copy) {
  FileStream in(source.c_str(), true);
  if (!in.isOpen()) return true;
  const ByteVector from = readMovie(in).first;
  if (from.isEmpty()) return true;
  const auto fromBoxes = mp4Boxes(from, 8, long(from.size()));
  const MP4Box* fromUser = findBox(fromBoxes, "udta");
  if (!fromUser) return true;
  const auto fromUserBoxes = mp4Boxes(from, fromUser->offset + 8, fromUser->offset + fromUser->size);
  const MP4Box* chapters = findBox(fromUserBoxes, "chpl");
  if (!chapters) return true;
  const ByteVector chapterBox = from.mid(unsigned(chapters->offset), unsigned(chapters->size));

  FileStream out(copy.c_str(), false);
  if (!out.isOpen() || out.readOnly()) return false;
  auto [moov, moovAt] = readMovie(out);
  if (moov.isEmpty()) return true;
  const double a = movieSeconds(from), b = movieSeconds(moov);
  if (a <= 0 || b <= 0 || std::abs(a - b) > 0.05) return true;
  const auto boxes = mp4Boxes(moov, 8, long(moov.size()));
  const MP4Box* user = findBox(boxes, "udta");
  if (user && findBox(mp4Boxes(moov, user->offset + 8, user->offset + user->size), "chpl")) return true;
  // Into the end of the user data, or a new user data box at the end of the movie.
  ByteVector added = chapterBox;
  long at = long(moov.size());
  if (user) {
    at = user->offset + user->size;
    setBoxSize(moov, user->offset, user->size + long(added.size()));
  } else {
    added = ByteVector::fromUInt(8 + chapterBox.size(), true) + ByteVector("udta") + chapterBox;
  }
  const long delta = long(added.size());
  moov = moov.mid(0, unsigned(at)) + added + moov.mid(unsigned(at));
  setBoxSize(moov, 0, long(moov.size()));
  // Audio stored after the movie moves by the added bytes.
  shiftChunkOffsets(moov, moovAt + long(moov.size()) - delta, delta);
  out.insert(moov, static_cast<unsigned long>(moovAt), static_cast<unsigned long>(long(moov.size()) - delta));
  return true;
}

}  // namespace

bool BRVCopyTagMP4(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagMP4(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  MP4::File src(&srcStream, false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  MP4::Tag* srcTag = src.tag();
  if (!srcTag) {
    vl::log::printf(vl::log::Level::Error, "%s: no m4a tag found in '%s'", fn, source.c_str());
    return false;
  }
  return copyThroughSave(fn, source, Container::MP4, destination, Container::MP4, [&](const std::string& copy) {
    // The chapters (a mix's track list) are kept data of the file, not of its tags. They go in
    // first; TagLib keeps them when it writes the items.
    if (!keepChapterList(source, copy)) return Written::Failed;
    MP4::File dst(copy.c_str(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    MP4::Tag* dstTag = dst.tag();
    if (!dstTag) {
      vl::log::printf(vl::log::Level::Error, "%s: no m4a tag found in '%s'", fn, destination.c_str());
      return Written::Failed;
    }
    dprintMP4Tag(srcTag);
    const MP4::ItemMap existing = dstTag->itemMap();
    for (const auto& [key, item] : existing)
      if (key != kMP4EncoderItem) dstTag->removeItem(key);
    for (const auto& [key, item] : srcTag->itemMap()) {
      if (key == "----:com.apple.iTunes:iTunNORM" || key == "----:com.apple.iTunes:iTunSMPB" || key == kMP4EncoderItem)
        continue;
      if (key == "covr") {
        // Each cover is labelled by its bytes.
        MP4::CoverArtList covers;
        for (const auto& c : item.toCoverArtList()) covers.append(MP4::CoverArt(coverFormat(c.data(), c.format()), c.data()));
        dstTag->setItem(key, MP4::Item(covers));
        continue;
      }
      dstTag->setItem(key, item);
    }
    return written(dst.save());
  });
}

bool BRVCopyTagMP42ID3(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagMP42ID3(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  MP4::File src(&srcStream, false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  MP4::Tag* srcTag = src.tag();
  if (!srcTag) {
    vl::log::printf(vl::log::Level::Error, "%s: no m4a tag found in '%s'", fn, source.c_str());
    return false;
  }
  return copyThroughSave(fn, source, Container::MP4, destination, Container::MPEG, [&](const std::string& copy) {
    MPEG::File dst(copy.c_str(), ID3v2::FrameFactory::instance(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    dprintMP4Tag(srcTag);
    ID3v2::Tag* v2 = dst.ID3v2Tag(true);
    Tag::duplicate(srcTag, v2, true);
    // The generic fields carry the year alone: a whole date goes whole.
    if (srcTag->contains("\251day")) {
      const StringList day = srcTag->item("\251day").toStringList();
      if (!day.isEmpty() && day.front().size() > 4) firstOrNewTextFrame(v2, "TDRC")->setText(day.front());
    }
    if (!v2->frameList("COMM").isEmpty())
      if (auto* c = dynamic_cast<ID3v2::CommentsFrame*>(v2->frameList("COMM").front())) c->setLanguage("eng");
    if (srcTag->contains("trkn")) {
      const auto pair = srcTag->item("trkn").toIntPair();
      firstOrNewTextFrame(v2, "TRCK")->setText(String::number(pair.first) + "/" + String::number(pair.second));
    }
    if (srcTag->contains("tmpo") && srcTag->item("tmpo").toInt() != 0)
      firstOrNewTextFrame(v2, "TBPM")->setText(String::number(srcTag->item("tmpo").toInt()));
    if (srcTag->contains("covr")) {
      for (const auto& cover : srcTag->item("covr").toCoverArtList()) {
        auto* p = new ID3v2::AttachedPictureFrame();
        // A cover item has no picture type: its first picture is the album's front cover, which
        // some players look for alone.
        p->setType(v2->frameList("APIC").isEmpty() ? ID3v2::AttachedPictureFrame::FrontCover
                                                   : ID3v2::AttachedPictureFrame::Other);
        p->setPicture(cover.data());
        p->setMimeType(imageMimeType(cover.data(), cover.format() == MP4::CoverArt::JPEG ? "image/jpeg" : "image/png"));
        v2->addFrame(p);
      }
    }
    if (srcTag->contains("cpil") && srcTag->item("cpil").toBool()) firstOrNewTextFrame(v2, "TCMP")->setText("1");
    // A user's own freeform items become user text frames of the same names, as they do in
    // every other result.
    for (const auto& [key, item] : srcTag->itemMap()) {
      const std::string k = key.to8Bit(true);
      if (k.rfind(kUserTextKeyPrefix, 0) != 0) continue;
      const std::string name = k.substr(std::string_view(kUserTextKeyPrefix).size());
      if (name.empty() || brvtag::isKnownUserTextName(name)) continue;
      const String description(name, String::UTF8);
      const StringList values = item.toStringList();
      if (values.isEmpty() || ID3v2::UserTextIdentificationFrame::find(v2, description)) continue;
      auto* frame = new ID3v2::UserTextIdentificationFrame(String::UTF8);
      frame->setDescription(description);
      frame->setText(values.toString(" "));
      v2->addFrame(frame);
    }
    dprintV2Tag(v2);
    // The ID3v2 tag alone: TagLib's default save would add an ID3v1 tag the input never had,
    // holding a cut copy of these values (a second comment among them).
    return written(dst.save(MPEG::File::ID3v2, File::StripOthers, ID3v2::v4, File::DoNotDuplicate));
  });
}

namespace {
// The sample rate in a WAV file's "fmt " chunk; 0 without one.
unsigned sampleRateOf(RIFF::WAV::BRVFile& file) {
  const ByteVector fmt = file.getChunk("fmt ");
  return fmt.size() >= 8 ? fmt.toUInt(4, false) : 0;
}
}  // namespace

bool BRVCopyTagWAV(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagWAV(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  // An RF64 source's chunks are read as the RIFF chunks they are.
  const auto rf64 = brvtag::wav::Rf64View::of(srcStream);
  RIFF::WAV::BRVFile src(rf64 ? static_cast<IOStream*>(rf64.get()) : &srcStream, false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  return copyThroughSave(fn, source, Container::WAV, destination, Container::WAV, [&](const std::string& copy) {
    RIFF::WAV::BRVFile dst(copy.c_str(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    bool copied = false;
    ID3v2::Tag* v2 = src.ID3v2Tag();
    if (v2 && !v2->isEmpty() && dst.ID3v2Tag()) {
      transferFrames(v2, dst.ID3v2Tag());
      copied = true;
    }
    // A first "LIST" chunk of another kind than INFO (the labels and notes of cue points) goes
    // over as it stands; an INFO list goes by its fields, below, since TagLib writes the INFO
    // list it parsed in place of any other.
    const ByteVector firstList = src.infoChunk();
    if (firstList.size() >= 4 && !firstList.startsWith("INFO")) {
      dst.setListChunk(firstList);
      copied = true;
    }
    // The broadcast extension, the iXML production notes, cue points and loops are kept data of
    // the file, not of its tags. The result has the input's samples, aligned and as long, so
    // positions in samples still hold where the sample rate is the same.
    const bool sameRate = sampleRateOf(src) != 0 && sampleRateOf(src) == sampleRateOf(dst);
    for (const char* id : {"bext", "iXML", "cue ", "smpl"}) {
      const bool positions = id[0] == 'c' || id[0] == 's';
      if (positions && !sameRate) continue;
      const ByteVector data = src.getChunk(id);
      if (data.isEmpty() || !dst.getChunk(id).isEmpty()) continue;
      dst.setChunk(id, data);
      copied = true;
    }
    RIFF::Info::Tag* info = src.InfoTag();
    if (info && !info->isEmpty()) {
      // The destination's INFO list becomes the source's, field by field; the result's own
      // encoder name stays.
      RIFF::Info::Tag* target = dst.InfoTag();
      const auto existing = target->fieldListMap();
      for (const auto& [id, value] : existing)
        if (id != kInfoEncoderField) target->removeField(id);
      for (const auto& [id, value] : info->fieldListMap())
        if (id != kInfoEncoderField) target->setFieldText(id, value);
      copied = true;
    }
    if (!copied) return Written::NothingToWrite;
    // Both kinds, so that neither tag the result has of its own is stripped.
    return written(dst.save(RIFF::WAV::File::TagTypes(RIFF::WAV::File::ID3v2 | RIFF::WAV::File::Info),
                            File::StripOthers, ID3v2::v4));
  });
}

namespace {

// TagLib's AIFF file with access to its raw chunks, for the whole-tag copy of AIFF files.
class AIFFChunkFile : public RIFF::AIFF::File {
 public:
  using RIFF::AIFF::File::File;

  // The data of the first chunk with that id, or empty data.
  ByteVector chunk(const ByteVector& id) {
    for (unsigned int i = 0; i < chunkCount(); ++i)
      if (chunkName(i) == id) return chunkData(i);
    return ByteVector();
  }
  // The first chunk with that id gets the data, or a new one after the others.
  void setChunk(const ByteVector& id, const ByteVector& data) { setChunkData(id, data); }
  // The sample rate as the "COMM" chunk stores it (an 80-bit float), or empty data.
  ByteVector storedRate() {
    const ByteVector comm = chunk("COMM");
    return comm.size() >= 18 ? comm.mid(8, 10) : ByteVector();
  }
};

// The chunks of an AIFF file that hold kept data beside its tags: the markers, the instrument's
// loops (which name markers), the comments (which may name markers), the name and the author.
// The first three count in sample frames.
struct AIFFKeptChunk {
  const char* id;
  bool positions;
};
constexpr AIFFKeptChunk kAIFFKeptChunks[] = {
    {"MARK", true}, {"INST", true}, {"COMT", true}, {"NAME", false}, {"AUTH", false}};

}  // namespace

bool BRVCopyTagAIFF(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagAIFF(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  AIFFChunkFile src(&srcStream, false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  ID3v2::Tag* v2 = src.tag();
  if (!v2) {
    vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", fn, source.c_str());
    return false;
  }
  bool keptChunks = false;
  for (const auto& kept : kAIFFKeptChunks) keptChunks = keptChunks || !src.chunk(kept.id).isEmpty();
  if (v2->isEmpty() && !keptChunks) return true;  // nothing to copy: the destination is not even opened
  return copyThroughSave(fn, source, Container::AIFF, destination, Container::AIFF, [&](const std::string& copy) {
    AIFFChunkFile dst(copy.c_str(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    if (!dst.tag()) {
      vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", fn, destination.c_str());
      return Written::Failed;
    }
    bool copied = false;
    if (!v2->isEmpty()) {
      transferFrames(v2, dst.tag());
      if (!dst.save()) return Written::Failed;
      copied = true;
    }
    // The result has the input's samples, aligned and as long: marker positions still hold
    // where the sample rate is the same. TagLib writes each chunk into the file at once.
    const bool sameRate = !src.storedRate().isEmpty() && src.storedRate() == dst.storedRate();
    for (const auto& kept : kAIFFKeptChunks) {
      if (kept.positions && !sameRate) continue;
      const ByteVector data = src.chunk(kept.id);
      if (data.isEmpty() || !dst.chunk(kept.id).isEmpty()) continue;
      dst.setChunk(kept.id, data);
      copied = true;
    }
    return copied ? Written::Done : Written::NothingToWrite;
  });
}

namespace {

// A metadata block of a FLAC file: where its header starts, its type, its last-block flag and
// the size of its data.
struct FlacBlock {
  long header = 0;
  int type = 0;
  bool last = false;
  unsigned size = 0;
};

// The metadata blocks of the FLAC stream in `stream` (behind a leading ID3v2 tag, where it has
// one); empty when they do not read.
std::vector<FlacBlock> flacBlocks(IOStream& stream) {
  std::vector<FlacBlock> blocks;
  long pos = 0;
  stream.seek(0);
  const ByteVector id3 = stream.readBlock(10);
  if (id3.size() == 10 && id3.startsWith("ID3")) {
    long size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(id3[i]) & 0x7F);
    pos = 10 + size + ((static_cast<unsigned char>(id3[5]) & 0x10) ? 10 : 0);
  }
  stream.seek(pos);
  if (stream.readBlock(4) != "fLaC") return {};
  pos += 4;
  const long length = stream.length();
  for (bool last = false; !last;) {
    stream.seek(pos);
    const ByteVector h = stream.readBlock(4);
    if (h.size() != 4) return {};
    FlacBlock block;
    block.header = pos;
    block.last = last = (static_cast<unsigned char>(h[0]) & 0x80) != 0;
    block.type = static_cast<unsigned char>(h[0]) & 0x7F;
    block.size = h.toUInt(1, 3, true);
    if (pos + 4 + long(block.size) > length || (blocks.empty() && block.type != 0)) return {};
    blocks.push_back(block);
    pos += 4 + block.size;
  }
  return blocks;
}

const FlacBlock* findFlacBlock(const std::vector<FlacBlock>& blocks, int type) {
  for (const auto& b : blocks)
    if (b.type == type) return &b;
  return nullptr;
}

ByteVector flacBlockData(IOStream& stream, const FlacBlock& block) {
  stream.seek(block.header + 4);
  return stream.readBlock(block.size);
}

// The sample rate and the length in samples of a stream description; the length is 0 where
// the encoder did not know it.
std::pair<unsigned, unsigned long long> flacRateAndLength(const ByteVector& info) {
  if (info.size() < 18) return {0, 0};
  const auto byte = [&](unsigned i) { return static_cast<unsigned long long>(static_cast<unsigned char>(info[i])); };
  const unsigned rate = unsigned((byte(10) << 12) | (byte(11) << 4) | (byte(12) >> 4));
  const unsigned long long length = ((byte(13) & 0x0F) << 32) | (byte(14) << 24) | (byte(15) << 16) | (byte(16) << 8) | byte(17);
  return {rate, length};
}

constexpr int kFlacStreamInfo = 0;
constexpr int kFlacCueSheet = 5;

// The source's cue sheet (a CD's tracks and indexes, in samples) for the copy: only when the copy
// has none, and its stream has the source's rate and length, so that every index still falls on
// the same music. Empty otherwise.
ByteVector keptCueSheet(const std::string& source, const std::string& copy) {
  FileStream in(source.c_str(), true);
  FileStream out(copy.c_str(), true);
  if (!in.isOpen() || !out.isOpen()) return ByteVector();
  const auto from = flacBlocks(in);
  const auto to = flacBlocks(out);
  const FlacBlock* cue = findFlacBlock(from, kFlacCueSheet);
  if (!cue || from.empty() || to.empty() || findFlacBlock(to, kFlacCueSheet)) return ByteVector();
  const auto a = flacRateAndLength(flacBlockData(in, from.front()));
  const auto b = flacRateAndLength(flacBlockData(out, to.front()));
  if (a.first == 0 || a.second == 0 || a != b) return ByteVector();
  return flacBlockData(in, *cue);
}

// Puts the cue sheet into the copy as the block after its stream description. TagLib keeps a
// block it does not know, and writes it again when it saves the file.
bool insertCueSheet(const std::string& copy, const ByteVector& cueSheet) {
  FileStream out(copy.c_str(), false);
  if (!out.isOpen() || out.readOnly()) return false;
  const auto blocks = flacBlocks(out);
  if (blocks.empty() || blocks.front().type != kFlacStreamInfo) return false;
  const FlacBlock& info = blocks.front();
  ByteVector header = ByteVector::fromUInt(cueSheet.size(), true);
  header[0] = char(kFlacCueSheet | (info.last ? 0x80 : 0));
  out.insert(header + cueSheet, static_cast<unsigned long>(info.header + 4 + long(info.size)), 0);
  if (info.last) {
    out.seek(info.header);
    out.writeBlock(ByteVector(1, char(kFlacStreamInfo)));
  }
  return true;
}

}  // namespace

bool BRVCopyTagFLAC(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagFLAC(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  FLAC::File src(&srcStream, ID3v2::FrameFactory::instance(), false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  return copyThroughSave(fn, source, Container::FLAC, destination, Container::FLAC, [&](const std::string& copy) {
    // The cue sheet is kept data of the file, as a WAV file's cue points are: the result has the
    // input's samples, aligned and as long.
    if (const ByteVector cueSheet = keptCueSheet(source, copy); !cueSheet.isEmpty() && !insertCueSheet(copy, cueSheet))
      return Written::Failed;
    FLAC::File dst(copy.c_str(), ID3v2::FrameFactory::instance(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    Ogg::XiphComment* xiph = src.xiphComment(false);
    if (xiph && !xiph->isEmpty()) {
      Ogg::XiphComment* target = dst.xiphComment(true);
      if (!target) {
        vl::log::printf(vl::log::Level::Error, "%s: no XIPH comment created in '%s'", fn, destination.c_str());
        return Written::Failed;
      }
      PropertyMap properties = xiph->properties();
      properties.erase(kXiphEncoderField);
      const StringList ownEncoder = target->properties()[kXiphEncoderField];
      if (!ownEncoder.isEmpty()) properties.insert(kXiphEncoderField, ownEncoder);
      const PropertyMap refused = target->setProperties(properties);
      for (const auto& [key, values] : refused)
        vl::log::printf(vl::log::Level::Warning, "Xiph key '%s' was not copied", key.to8Bit(true).c_str());
    }
    // An ID3v1 tag a tagger appended after the last frame is no part of a FLAC stream (`flac -t`
    // loses sync at it): its values fill what the result's comment lacks, and the result ends
    // with its last frame.
    ID3v1::Tag* v1 = src.hasID3v1Tag() ? src.ID3v1Tag(false) : nullptr;
    if (v1 && !v1->isEmpty()) {
      if (Ogg::XiphComment* target = dst.xiphComment(true))
        Tag::duplicate(v1, target, false);
      else
        vl::log::printf(vl::log::Level::Error, "%s: no XIPH comment created in '%s'", fn, destination.c_str());
    }
    ID3v2::Tag* v2 = src.hasID3v2Tag() ? src.ID3v2Tag(false) : nullptr;
    if (v2 && !v2->isEmpty()) {
      if (ID3v2::Tag* target = dst.ID3v2Tag(true))
        transferFrames(v2, target);
      else
        vl::log::printf(vl::log::Level::Error, "%s: no destination ID3v2 tag could could not be created '%s'", fn,
                        destination.c_str());
    }
    // A FLAC cover is a picture block of its own, outside the comment: without this the result
    // would lose it.
    const List<FLAC::Picture*> pictures = src.pictureList();
    if (!pictures.isEmpty()) {
      dst.removePictures();
      for (const FLAC::Picture* picture : pictures) dst.addPicture(new FLAC::Picture(picture->render()));
    }
    return written(dst.save());
  });
}
