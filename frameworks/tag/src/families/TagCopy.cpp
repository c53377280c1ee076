#include <brvtag/Image.h>
#include <brvtag/TagCopy.h>

#include "OwnFileRegistry.h"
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

#include <functional>
#include <span>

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

bool BRVCopyTagAIFF(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagAIFF(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  RIFF::AIFF::File src(&srcStream, false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  ID3v2::Tag* v2 = src.tag();
  if (!v2) {
    vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", fn, source.c_str());
    return false;
  }
  if (v2->isEmpty()) return true;  // nothing to copy: the destination is not even opened
  return copyThroughSave(fn, source, Container::AIFF, destination, Container::AIFF, [&](const std::string& copy) {
    RIFF::AIFF::File dst(copy.c_str(), false, kCopyReadStyle);
    if (!openedValid(dst, fn, "destination", destination)) return Written::Failed;
    if (!dst.tag()) {
      vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", fn, destination.c_str());
      return Written::Failed;
    }
    transferFrames(v2, dst.tag());
    return written(dst.save());
  });
}

bool BRVCopyTagFLAC(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagFLAC(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FileStream srcStream(source.c_str(), true);
  FLAC::File src(&srcStream, ID3v2::FrameFactory::instance(), false, kCopyReadStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  return copyThroughSave(fn, source, Container::FLAC, destination, Container::FLAC, [&](const std::string& copy) {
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
    ID3v1::Tag* v1 = src.hasID3v1Tag() ? src.ID3v1Tag(false) : nullptr;
    if (v1 && !v1->isEmpty()) {
      if (ID3v1::Tag* target = dst.ID3v1Tag(true))
        Tag::duplicate(v1, target, true);
      else
        vl::log::printf(vl::log::Level::Error, "%s: no destination ID3v1 tag could could not be created '%s'", fn,
                        destination.c_str());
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
