/*
 * Checks the text report that BRVTagDescription builds for a path, using audio files made in a
 * ScratchDir for each test. Where tags are needed, a test writes them in an inner block, through
 * the brvtag classes or directly through TagLib, then reads the path again and searches the report
 * for expected fragments. The error and untagged WAV cases compare the whole string instead.
 */
#include <brvtag/DataImage.h>
#include <brvtag/TagDump.h>
#include <brvtag/TagID3.h>

#include "Fixtures.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>


#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <cstring>

using namespace fixtures;

namespace {

bool has(const std::string& report, const std::string& text) { return report.find(text) != std::string::npos; }

// Builds a beat grid payload: a six-byte prefix ending in the point count, then eight bytes per
// point, the position's float bits and the word, both big-endian. The point {0.5f, 4} becomes 3F
// 00 00 00 00 00 00 04, so three points give 30 bytes. The count fills a single byte, so a list
// must stay below 256 points.
brvtag::Bytes gridData(std::initializer_list<std::pair<float, std::uint32_t>> points) {
  brvtag::Bytes b{1, 0, 0, 0, 0, std::uint8_t(points.size())};
  for (const auto& [pos, word] : points) {
    std::uint32_t p;
    // Copies the bit pattern, since a cast would convert 0.5 to the integer 0.
    std::memcpy(&p, &pos, 4);
    for (std::uint32_t v : {p, word})
      b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  return b;
}


}  // namespace

TEST(TagDump, ErrorTexts) {
  ScratchDir dir;
  EXPECT_EQ(BRVTagDescription(dir.file("noextension")), "not a mp3, m4a, mp4, wav, or aif(f) file\n");
  const std::string bad = dir.file("bad.flac");
  // A hundred zero bytes lack the FLAC stream marker, so the extension matches but the content
  // does not parse.
  writeFile(bad, Bytes(100, 0));
  EXPECT_EQ(BRVTagDescription(bad), "not a valid flac file\n");
  // The upper-case extension must still be recognised, otherwise the extension error would come
  // back instead of the missing tag one.
  const std::string bare = dir.file("BARE.MP3");
  writeFile(bare, mp3Frames());
  EXPECT_EQ(BRVTagDescription(bare), "no ID3V1 or ID3V2 tag found\n");
  const std::string aiff = dir.file("a.aiff");
  writeFile(aiff, aiffFile());
  EXPECT_EQ(BRVTagDescription(aiff), "no ID3V2 tag found\n");
}

TEST(TagDump, Mp3Report) {
  ScratchDir dir;
  const std::string path = dir.file("a.MP3");
  writeFile(path, mp3Frames());
  brvtag::Bytes art;
  {
    BRVTagDataImage marked(png(Qt::red));
    marked.setIsOriginalImage(true);
    // Taken after the mark is set, so the bytes embedded below carry it and the report can print
    // "(BRV Original)".
    art = marked.imageData();
  }
  {
    auto tag = BRVTagID3::tagAtPath(path);
    tag->setTitle("Song");
    tag->setBrvKey(BRVTagKey("8A", 3));
    tag->setSeratoCuePoints({BRVTagCuePoint(1.0, "A")});
    tag->setEnergyLevel(6);
    auto* apic = new TagLib::ID3v2::AttachedPictureFrame();
    apic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(art.data()), art.size()));
    // The tag takes ownership of the frame, so it must not be deleted here.
    tag->v2Tag()->addFrame(apic);
    ASSERT_TRUE(tag->save());
  }
  const auto report = BRVTagDescription(path);
  // Stops the test on an empty result, because the checks below dereference it.
  ASSERT_TRUE(report);
  EXPECT_FALSE(has(*report, "ID3v1 Tag"));
  EXPECT_TRUE(has(*report, "ID3v2.4.0, ")) << *report;
  EXPECT_TRUE(has(*report, "TIT2 - 'Song'\n"));
  EXPECT_TRUE(has(*report, "GEOB (Key) <")) << *report;
  EXPECT_TRUE(has(*report, " : source = 'brevadin', key = '8A', algorithm = 3'"));
  EXPECT_TRUE(has(*report, " : 1 cue point v2 (1.1) { 0>1.00['A'] }'")) << *report;
  EXPECT_TRUE(has(*report, "TXXX (EnergyLevel) - '6'"));
  EXPECT_TRUE(has(*report, "' (BRV Original)\n")) << *report;
}

TEST(TagDump, FlacReport) {
  ScratchDir dir;
  const std::string path = flacFile(dir, "a.flac");
  {
    TagLib::FLAC::File f(path.c_str(), false);
    auto* x = f.xiphComment(true);
    x->addField("ABCDEF", "six");
    x->addField("BPM", "a", true);
    // Passing false appends instead of replacing, so BPM holds two values, reported as 'a' + 'b'.
    x->addField("BPM", "b", false);
    // This value and the CUEPOINTS one cannot be decoded; the report must mark them *UNREADABLE*
    // and still print the rest.
    x->addField("KEY", "not base64 json");
    x->addField("CUEPOINTS", "!!");
    const auto grid = brvtag::seratoEnvelopeHeader("Serato BeatGrid");
    brvtag::Bytes enveloped = grid;
    // The first two words are plain integers and print as beats; the last is a float's bits and
    // prints as bpm.
    const auto data = gridData({{0.5f, 4}, {2.5f, 4}, {4.5f, floatWord(120.0f)}});
    // The payload must follow the envelope header before the whole is base64 encoded.
    enveloped.insert(enveloped.end(), data.begin(), data.end());
    const auto text = brvtag::encodeBase64(enveloped);
    x->addField("SERATO_BEATGRID", TagLib::String(std::string(text.begin(), text.end()), TagLib::String::Latin1));
    f.save();
  }
  const auto report = BRVTagDescription(path);
  ASSERT_TRUE(report);
  // Names are padded to the longest, SERATO_BEATGRID (15 characters).
  EXPECT_TRUE(has(*report, "\nBPM" + std::string(12, ' ') + " - 'a' + 'b'\n")) << *report;
  EXPECT_TRUE(has(*report, "\nABCDEF" + std::string(9, ' ') + " - 'six'\n"));
  EXPECT_TRUE(has(*report, "key     -  *UNREADABLE*\n"));
  EXPECT_TRUE(has(*report, "cues    -   : *UNREADABLE*\n"));
  EXPECT_TRUE(has(*report, "Serato  -  3 beat grid points (1.0) { 0.50<4 beats> 2.50<4 beats> 4.50<120.00 bpm> }"))
      << *report;
  EXPECT_TRUE(has(*report, "no ID3v2 tag found"));
  EXPECT_TRUE(has(*report, "Images\n--------\nno images found\n"));
}

TEST(TagDump, WavWithoutInfo) {
  ScratchDir dir;
  const std::string path = dir.file("a.wav");
  writeFile(path, wavFile());
  EXPECT_EQ(BRVTagDescription(path), "INFO Chunk\n----------\nnot found\n\nID3 Tag\n-------\nno ID3 tag found\n\n");
}

TEST(TagDump, Mp4Report) {
  ScratchDir dir;
  const std::string path = dir.file("a.m4a");
  // Needs ffmpeg on the PATH to encode 0.1 seconds of silence; a non-zero status ends the test
  // before any tagging. The single quotes keep a path with spaces in one piece.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i anullsrc=r=44100:cl=mono -t 0.1 -c:a aac -y '" +
                         path + "'").c_str()),
            0);
  {
    auto tag = BRVTag::tagAtPath(path);
    tag->setTitle("Song");
    tag->setTempo(120);
    tag->setBrvKey(BRVTagKey("8A", 2));
    tag->setBrvCuePoints(BRVTagCuePoints({BRVTagCuePoint(1.5, "x"), BRVTagCuePoint(2, "y")}, 1));
    // One cue point yields two Serato lines in the report, v2 with the name 'A' and v1 without it.
    tag->setSeratoCuePoints({BRVTagCuePoint(1.0, "A")});
    ASSERT_TRUE(tag->save());
  }
  const auto report = BRVTagDescription(path);
  ASSERT_TRUE(report);
  EXPECT_TRUE(has(*report, "MP4 Tag\n-------\ntitle   - 'Song'\n"));
  EXPECT_TRUE(has(*report, "tempo   -  120\n"));
  EXPECT_TRUE(has(*report, "Serato  -  1 cue point v2 (1.1) { 0>1.00['A'] }\n")) << *report;
  EXPECT_TRUE(has(*report, "Serato  -  1 cue point v1 (2.5) { 0>1.00 }\n")) << *report;
  EXPECT_TRUE(has(*report, "key     -  source: 'brevadin', key: '8A', algorithm: 2\n"));
  EXPECT_TRUE(has(*report, "cues    -  source: 'brevadin', 2 cue points { 1.50['x']  2.00['y'] }, algorithm: 1\n"))
      << *report;
  EXPECT_TRUE(has(*report, "ATOMS\n-----\n"));
  EXPECT_TRUE(has(*report, "atom    - '----:com.brevadin.brevadin:key'\n"));
}
