#pragma once

#include <taglib/id3v1genres.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstringlist.h>
#include <taglib/xiphcomment.h>

#include <algorithm>

// A genre may hold several values: an ID3v2.4 TCON frame lists them one by one (and an older
// tag's "(17)" reference is the number of a genre name), a Xiph comment has one GENRE field each.
namespace brvtag {

// How several genres read as one text, in a format that holds one genre text: DJ programs show
// the first value of a list alone, while a text with "; " between the genres shows them all.
inline const char* const kGenreSeparator = "; ";

// The genres of the first TCON frame, in order and each once, numeric and ID3v1-style
// references turned into their names.
inline TagLib::StringList id3GenreValues(const TagLib::ID3v2::Tag& tag) {
  TagLib::StringList values;
  const auto& frames = tag.frameList("TCON");
  if (frames.isEmpty()) return values;
  const auto* frame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
  const TagLib::StringList fields = frame ? frame->fieldList() : TagLib::StringList(frames.front()->toString());
  for (TagLib::String field : fields) {
    if (field.isEmpty()) continue;
    bool number = false;
    const int index = field.toInt(&number);
    if (number && index >= 0 && index <= 255 && !TagLib::ID3v1::genre(index).isEmpty())
      field = TagLib::ID3v1::genre(index);
    else if (field == "RX")
      field = "Remix";
    else if (field == "CR")
      field = "Cover";
    if (std::find(values.begin(), values.end(), field) == values.end()) values.append(field);
  }
  return values;
}

// One TCON frame holding the genres as plain text, each value a field of its own; none removes
// the frame.
inline void setID3GenreValues(TagLib::ID3v2::Tag& tag, const TagLib::StringList& values) {
  tag.removeFrames("TCON");
  if (values.isEmpty()) return;
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(
      "TCON", TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
  frame->setText(values);
  tag.addFrame(frame);
}

// The genre of a tag as one text, every value in it.
inline TagLib::String genreText(const TagLib::Tag& tag) {
  if (const auto* id3 = dynamic_cast<const TagLib::ID3v2::Tag*>(&tag))
    return id3GenreValues(*id3).toString(kGenreSeparator);
  if (const auto* xiph = dynamic_cast<const TagLib::Ogg::XiphComment*>(&tag)) {
    const auto& fields = xiph->fieldListMap();
    const auto found = fields.find("GENRE");
    if (found == fields.end()) return TagLib::String();
    TagLib::StringList values;
    for (const auto& value : found->second)
      if (!value.isEmpty()) values.append(value);
    return values.toString(kGenreSeparator);
  }
  return tag.genre();
}

}  // namespace brvtag
