#include <brvtag/TagCopy.h>

#include "families/BRVWAVFile.h"

#include <vlplatform/Log.h>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

using namespace TagLib;

void dprintV2Tag(ID3v2::Tag*) {}
void dprintMP4Tag(MP4::Tag*) {}

namespace {

constexpr AudioProperties::ReadStyle kStyle = AudioProperties::Average;

template <class F>
bool openedValid(const F& file, const char* function, const char* which, const std::string& path) {
  if (file.isValid()) return true;
  vl::log::printf(vl::log::Level::Error, "%s: %s file not valid '%s'", function, which, path.c_str());
  return false;
}

// Moves every frame of the source tag to the destination, in order, except the genre (copied
// as text), the "iTunNORM" comment and the "Serato Autotags" object, which are dropped.
void transferFrames(ID3v2::Tag* source, ID3v2::Tag* destination) {
  dprintV2Tag(source);
  while (!source->frameList().isEmpty()) {
    ID3v2::Frame* f = source->frameList().front();
    const ByteVector id = f->frameID();
    if (id == "TCON") {
      destination->setGenre(source->genre());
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
  MPEG::File src(source.c_str(), ID3v2::FrameFactory::instance(), false, kStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  MPEG::File dst(destination.c_str(), ID3v2::FrameFactory::instance(), false, kStyle);
  if (!openedValid(dst, fn, "destination", destination)) return false;

  int mask = MPEG::File::ID3v2;
  ID3v1::Tag* v1 = src.hasID3v1Tag() ? src.ID3v1Tag(false) : nullptr;
  const bool hasV1 = v1 && !v1->isEmpty();
  if (hasV1) {
    mask = MPEG::File::ID3v1 | MPEG::File::ID3v2;
    Tag::duplicate(v1, dst.ID3v1Tag(true), true);
  }
  ID3v2::Tag* v2 = src.hasID3v2Tag() ? src.ID3v2Tag(false) : nullptr;
  if (!v2 || v2->isEmpty()) {
    if (!hasV1) return true;
    return dst.save(MPEG::File::ID3v1, File::StripOthers, ID3v2::v4, File::DoNotDuplicate);
  }
  transferFrames(v2, dst.ID3v2Tag(true));
  return dst.save(mask, File::StripOthers, ID3v2::v4, File::DoNotDuplicate);
}

bool BRVCopyTagMP4(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagMP4(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  MP4::File src(source.c_str(), false, kStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  MP4::Tag* srcTag = src.tag();
  if (!srcTag) {
    vl::log::printf(vl::log::Level::Error, "%s: no m4a tag found in '%s'", fn, source.c_str());
    return false;
  }
  MP4::File dst(destination.c_str(), false, kStyle);
  if (!openedValid(dst, fn, "destination", destination)) return false;
  MP4::Tag* dstTag = dst.tag();
  if (!dstTag) {
    vl::log::printf(vl::log::Level::Error, "%s: no m4a tag found in '%s'", fn, destination.c_str());
    return false;
  }
  dprintMP4Tag(srcTag);
  const MP4::ItemMap existing = dstTag->itemMap();
  for (const auto& [key, item] : existing) dstTag->removeItem(key);
  for (const auto& [key, item] : srcTag->itemMap()) {
    if (key == "----:com.apple.iTunes:iTunNORM" || key == "----:com.apple.iTunes:iTunSMPB") continue;
    dstTag->setItem(key, item);
  }
  return dst.save();
}

bool BRVCopyTagMP42ID3(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagMP42ID3(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  MP4::File src(source.c_str(), false, kStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  MPEG::File dst(destination.c_str(), ID3v2::FrameFactory::instance(), false, kStyle);
  if (!openedValid(dst, fn, "destination", destination)) return false;
  MP4::Tag* srcTag = src.tag();
  if (!srcTag) {
    vl::log::printf(vl::log::Level::Error, "%s: no m4a tag found in '%s'", fn, source.c_str());
    return false;
  }
  dprintMP4Tag(srcTag);
  ID3v2::Tag* v2 = dst.ID3v2Tag(true);
  Tag::duplicate(srcTag, v2, true);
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
      p->setPicture(cover.data());
      p->setMimeType(cover.format() == MP4::CoverArt::JPEG ? "image/jpeg" : "image/png");
      v2->addFrame(p);
    }
  }
  if (srcTag->contains("cpil") && srcTag->item("cpil").toBool()) firstOrNewTextFrame(v2, "TCMP")->setText("1");
  dprintV2Tag(v2);
  return dst.save();
}

bool BRVCopyTagWAV(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagWAV(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  RIFF::WAV::BRVFile src(source.c_str(), false, kStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  RIFF::WAV::BRVFile dst(destination.c_str(), false, kStyle);
  if (!openedValid(dst, fn, "destination", destination)) return false;
  int mask = RIFF::WAV::File::Info;
  bool copiedFrames = false;
  ID3v2::Tag* v2 = src.ID3v2Tag();
  if (v2 && !v2->isEmpty() && dst.ID3v2Tag()) {
    mask = RIFF::WAV::File::ID3v2 | RIFF::WAV::File::Info;
    transferFrames(v2, dst.ID3v2Tag());
    copiedFrames = true;
  }
  const ByteVector info = src.infoChunk();
  if (info.isEmpty()) {
    mask = RIFF::WAV::File::ID3v2;
    if (!copiedFrames) return true;
  } else {
    dst.setInfoChunk(info);
  }
  return dst.save(RIFF::WAV::File::TagTypes(mask), File::StripOthers, ID3v2::v4);
}

bool BRVCopyTagAIFF(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagAIFF(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  RIFF::AIFF::File src(source.c_str(), false, kStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  ID3v2::Tag* v2 = src.tag();
  if (!v2) {
    vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", fn, source.c_str());
    return false;
  }
  if (v2->isEmpty()) return true;
  RIFF::AIFF::File dst(destination.c_str(), false, kStyle);
  if (!openedValid(dst, fn, "destination", destination)) return false;
  if (!dst.tag()) {
    vl::log::printf(vl::log::Level::Error, "%s: no AIFF/ID3 tag found in '%s'", fn, destination.c_str());
    return false;
  }
  transferFrames(v2, dst.tag());
  return dst.save();
}

bool BRVCopyTagFLAC(const std::string& source, const std::string& destination) {
  const char* fn = "bool BRVCopyTagFLAC(const std::string &, const std::string &)";
  if (source.empty() || destination.empty()) return false;
  FLAC::File src(source.c_str(), ID3v2::FrameFactory::instance(), false, kStyle);
  if (!openedValid(src, fn, "source", source)) return false;
  FLAC::File dst(destination.c_str(), ID3v2::FrameFactory::instance(), false, kStyle);
  if (!openedValid(dst, fn, "destination", destination)) return false;

  Ogg::XiphComment* xiph = src.xiphComment(false);
  if (xiph && !xiph->isEmpty()) {
    Ogg::XiphComment* target = dst.xiphComment(true);
    if (!target) {
      vl::log::printf(vl::log::Level::Error, "%s: no XIPH comment created in '%s'", fn, destination.c_str());
      return false;
    }
    const PropertyMap refused = target->setProperties(xiph->properties());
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
  return dst.save();
}
