/*
 * Tests cue point equality and snapping to beats, the memory of an original comment, and the split
 * of a file name into artist and title.
 */
#include <brvtag/Comment.h>
#include <brvtag/CuePoint.h>

#include <gtest/gtest.h>

TEST(CuePoint, EqualityToleratesAMillisecond) {
  EXPECT_EQ(BRVTagCuePoint(10.0004, "A"), BRVTagCuePoint(10.0006, "A"));
  EXPECT_FALSE(BRVTagCuePoint(10.0, "A") == BRVTagCuePoint(10.002, "A"));
  EXPECT_FALSE(BRVTagCuePoint(10.0, "A") == BRVTagCuePoint(10.0, std::nullopt));
  // Equal points must have equal hashes. These two times round to different milliseconds, 10000
  // and 10001, so a hash of the rounded time would fail here.
  EXPECT_EQ(BRVTagCuePoint(10.0004, "A").hash(), BRVTagCuePoint(10.0006, "A").hash());
}

TEST(CuePoint, AdjustingToBeats) {
  const std::vector<double> beats{1.0, 2.0, 3.0};
  // Covers a tie, where 2.5 goes to the earlier beat, and times outside the beats, where 0.2 and
  // 9.0 go to the first and last.
  struct Case { double in, out; } cases[] = {{2.4, 2.0}, {2.5, 2.0}, {0.2, 1.0}, {9.0, 3.0}, {2.6, 3.0}};
  for (const auto& c : cases) {
    auto r = cuePointsAdjustedToBeatTimes({BRVTagCuePoint(c.in, "x")}, beats);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0].time(), c.out) << c.in;
    EXPECT_EQ(r[0].name(), "x");
  }
  EXPECT_TRUE(cuePointsAdjustedToBeatTimes({}, beats).empty());
  const BRVTagCuePointList list{BRVTagCuePoint(5.0, std::nullopt), BRVTagCuePoint(1.0, std::nullopt)};
  // Without beats the times stay as they are. With beats the list keeps its order even when it
  // isn't sorted by time.
  EXPECT_DOUBLE_EQ(cuePointsAdjustedToBeatTimes(list, {})[0].time(), 5.0);
  auto kept = cuePointsAdjustedToBeatTimes(list, beats);
  EXPECT_DOUBLE_EQ(kept[0].time(), 3.0);
  EXPECT_DOUBLE_EQ(kept[1].time(), 1.0);
  EXPECT_DOUBLE_EQ(sortedCuePoints(list)[0].time(), 1.0);
}

TEST(Comment, OriginalCommentIsTheTextBeforeTheFirstChange) {
  BRVTagComment c;
  EXPECT_FALSE(c.v1CommentMatchesv2Comment());
  c.setComment("A");
  EXPECT_FALSE(c.originalComment());
  c.setComment("B");
  EXPECT_EQ(c.originalComment(), "A");
  c.setComment("C");
  EXPECT_EQ(c.originalComment(), "A");
  EXPECT_EQ(c.comment(), "C");
}

// The split is at the first " - " with both spaces: later ones stay in the title, and "X -Y" is
// all title.
TEST(NamesFromPaths, ArtistAndTitle) {
  struct Case { const char* path; const char* artist; const char* title; } cases[] = {
      {"/music/Artist A - Song B.mp3", "Artist A", "Song B"},
      {"Song.mp3", "", "Song"},
      {"A - B - C.wav", "A", "B - C"},
      {"X -Y.mp3", "", "X -Y"},
      {"/music/.mp3", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BRVTagArtistFromPath(c.path), c.artist) << c.path;
    EXPECT_EQ(BRVTagNameFromPath(c.path), c.title) << c.path;
  }
}
