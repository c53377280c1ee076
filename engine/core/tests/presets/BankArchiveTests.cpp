/*
 * Exercises BankArchive on files that buildArchive composes in memory and the fixture writes to a
 * private folder. Several tests patch bytes at fixed offsets, which rest on the layout: 16
 * signature bytes, an 8-byte entry count, 24 bytes per entry (name offset, data offset, size), an
 * 8-byte name table size, the names, then the data. A change of that layout in the builder has to
 * be followed in those offsets.
 */
#include "ArchiveBuilder.h"

#include <corvessa/presets/BankArchive.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>
#include <fstream>
#include <string>
#include <vector>

using namespace corvessa;
using namespace corvessa::test;
namespace fs = std::filesystem;

namespace {

struct BankArchiveTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvessa-bank-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& bytes, const std::string& name = "a.bank") {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Byte i is (7i + 3) mod 256, so neighbours differ: 3, 10, 17 and so on, repeating after 256
  // bytes.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST_F(BankArchiveTest, EmptyArchiveOpens) {
  const std::string bytes = buildArchive({});
  // 16 signature bytes, 8 for the count and 8 for the name table size.
  ASSERT_EQ(bytes.size(), 32u);
  BankArchive archive(write(bytes));
  EXPECT_EQ(archive.entryCount(), 0u);
}

TEST_F(BankArchiveTest, RejectsDamagedFiles) {
  const std::string good = buildArchive({{"Presets", "", true}, {"Presets/A.preset", "hello"}});
  std::vector<std::pair<const char*, std::string>> cases;
  std::string sig = good;
  sig[15] = '2';  // another version digit
  cases.push_back({"signature", sig});
  cases.push_back({"short", good.substr(0, 10)});
  // Entry 0 occupies bytes 24 to 47, so a cut at 40 leaves it without its size field.
  cases.push_back({"inside entry table", good.substr(0, 40)});
  cases.push_back({"inside name table", good.substr(0, 24 + 48 + 8 + 3)});
  std::string huge = good;
  // The little-endian count is 2^60 - 1. Multiplied by 24 bytes per entry it exceeds 64 bits, so a
  // size check that just multiplies would wrap.
  huge.replace(16, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8));  // count far beyond the file
  cases.push_back({"huge count", huge});
  std::string hugeNames = good;
  // The explicit length 8 keeps the zero bytes that would otherwise end the literal; the size read
  // back is 2^40.
  hugeNames.replace(24 + 48, 8, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8));
  cases.push_back({"huge name table", hugeNames});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    try {
      BankArchive archive(write(bytes));
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid archive format");
    }
  }
  EXPECT_THROW(BankArchive((dir / "missing.bank").string()), std::runtime_error);
}

TEST_F(BankArchiveTest, ListsAndReadsMembersInRefills) {
  const std::string big = pattern(10000);
  BankArchive archive(write(buildArchive(
      {{"Presets", "", true}, {"Presets/Big.bin", big}, {"Presets/Empty.bin", ""}, {"Presets/Big.bin", "second"}})));
  ASSERT_EQ(archive.entryCount(), 4u);
  EXPECT_EQ(archive.entryName(0), "Presets");
  EXPECT_TRUE(archive.isFolder(0));
  // Entries 1 and 3 share this name; the lookup answers with the first.
  EXPECT_EQ(archive.findEntry("Presets/Big.bin"), 1);
  EXPECT_EQ(archive.findEntry("presets/big.bin"), -1);  // exact, case-sensitive
  EXPECT_EQ(archive.findEntry("Presets\\Big.bin"), -1);
  EXPECT_EQ(archive.openByName("Presets"), nullptr);  // a folder has no stream

  auto in = archive.openByName("Presets/Big.bin");
  ASSERT_TRUE(in);
  std::vector<std::streamsize> refills;
  char block[20000];
  // readsome takes what the buffer holds, so each call sees one refill.
  for (;;) {
    // peek fills the buffer when it is empty and reports the end, so readsome afterwards finds
    // exactly one refill: 10000 = 4096 + 4096 + 1808.
    if (in->peek() == std::char_traits<char>::eof()) break;
    const std::streamsize n = in->readsome(block, sizeof block);
    refills.push_back(n);
  }
  EXPECT_EQ(refills, (std::vector<std::streamsize>{4096, 4096, 1808}));

  auto again = archive.openEntry(1);
  std::string all((std::istreambuf_iterator<char>(*again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, big);

  auto empty = archive.openByName("Presets/Empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get(), std::char_traits<char>::eof());
}

TEST_F(BankArchiveTest, SeekingStaysInsideTheMember) {
  BankArchive archive(write(buildArchive({{"a", "0123456789abcdefghij"}, {"b", "NEXT"}})));
  auto in = archive.openByName("a");
  char ten[10];
  in->read(ten, 10);
  EXPECT_EQ(in->tellg(), 10);
  in->seekg(0, std::ios::end);
  EXPECT_EQ(in->tellg(), 20);
  // In the file the bytes of "NEXT" follow directly, so the end seen here is the member's and not
  // the file's.
  EXPECT_EQ(in->get(), std::char_traits<char>::eof());
  // Reading at the end sets failbit, and seekg does nothing while that is set.
  in->clear();
  in->seekg(-3, std::ios::end);
  std::string tail;
  std::getline(*in, tail);
  EXPECT_EQ(tail, "hij");  // never the next member's bytes
  in->clear();
  in->seekg(-5, std::ios::beg);
  EXPECT_TRUE(in->fail());
}

TEST_F(BankArchiveTest, FirstOfTwoSameNamedEntriesWinsEvenAsAFolder) {
  BankArchive archive(write(buildArchive({{"Kit", "", true}, {"Kit", "bytes"}, {"Pad", "first"}, {"Pad", "second"}})));
  EXPECT_EQ(archive.findEntry("Kit"), 0);
  EXPECT_EQ(archive.openByName("Kit"), nullptr);  // the folder is first, the file is not tried
  EXPECT_TRUE(archive.openEntry(1));
  auto pad = archive.openByName("Pad");
  ASSERT_TRUE(pad);
  std::string s;
  *pad >> s;
  EXPECT_EQ(s, "first");
}

TEST_F(BankArchiveTest, AvailableBytesCountTheMemberAndTheBuffer) {
  BankArchive archive(write(buildArchive({{"a", "0123456789abcdefghij"}, {"b", "NEXT"}})));
  auto in = archive.openByName("a");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->rdbuf()->in_avail(), 20);  // nothing fetched yet
  char ten[10];
  in->read(ten, 10);
  EXPECT_EQ(in->rdbuf()->in_avail(), 10);  // the rest of the first refill
  // Position 5 of 20 leaves 15, whether or not those bytes are buffered.
  in->seekg(5);
  EXPECT_EQ(in->rdbuf()->in_avail(), 15);
  in->seekg(0, std::ios::end);
  EXPECT_EQ(in->rdbuf()->in_avail(), 0);
}

TEST_F(BankArchiveTest, MemberOutlivesTheArchiveAndBadNamesStayInside) {
  // Entry 1 starts at byte 24 + 24 = 48 with its name offset. It becomes 4096, while the name
  // table has 4 bytes.
  std::string bytes = buildArchive({{"x", "payload"}, {"y", "other"}});
  // Point entry 1's name outside the name table.
  bytes.replace(24 + 24, 8, std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8));
  std::unique_ptr<std::istream> in;
  {
    BankArchive archive(write(bytes));
    EXPECT_EQ(archive.entryName(1), "");
    in = archive.openEntry(0);
  }
  std::string s;
  *in >> s;
  EXPECT_EQ(s, "payload");
}

TEST_F(BankArchiveTest, HugeDeclaredMemberSizeEndsAtTheFile) {
  std::string bytes = buildArchive({{"big", "data"}});
  // The size field lies 16 bytes into the entry, at byte 40, and becomes 2^64 - 1. Reading has to
  // stop at the file's end, and a seek relative to such an end has to fail.
  bytes.replace(24 + 16, 8, std::string(8, '\xff'));  // size field of entry 0
  BankArchive archive(write(bytes));
  auto in = archive.openEntry(0);
  std::string all((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "data");
  in->clear();
  in->seekg(-3, std::ios::end);
  EXPECT_TRUE(in->fail());
}

}  // namespace
