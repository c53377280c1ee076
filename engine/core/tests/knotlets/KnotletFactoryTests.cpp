#include "KnotletTestTypes.h"

#include <corvessa/knotlets/KnotletFactory.h>
#include <corvessa/runtime/Registry.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace corvessa;

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string recordBytes(std::int32_t id, std::int32_t version, const std::string& name) {
  std::ostringstream out;
  for (std::uint32_t v : {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(version),
                          static_cast<std::uint32_t>(name.size())})
    for (int b = 0; b < 4; ++b) out.put(static_cast<char>((v >> (8 * b)) & 0xFF));
  out << name;
  return out.str();
}

}  // namespace

TEST(KnotletFactory, OffersKnotletTypesSortedNaturallyWithoutTheHostProxy) {
  ASSERT_TRUE(test::knotletTypesRegistered);
  const auto& list = KnotletFactory::instance()->getTypeList();
  std::vector<std::wstring> names;
  std::vector<std::int32_t> ids;
  for (const auto& r : list) {
    names.push_back(r.name);
    ids.push_back(r.id);
  }
  // "Band 2" before "Band 10"; the two "Twin"s by id; neither "prox" nor the instrument.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Band 2", L"Band 10", L"Braidline", L"Group", L"Limiter", L"Twin", L"Twin"}));
  EXPECT_EQ(ids[5], fourCharId("twna"));
  EXPECT_EQ(ids[6], fourCharId("twnb"));
  EXPECT_EQ(list[3], (KnotletTypeRecord{fourCharId("grup"), 0, L"Group"}));
}

TEST(KnotletFactory, WritesTypeRecordBytes) {
  auto factory = KnotletFactory::instance();
  std::ostringstream out;
  factory->writeTypeRecord(out, fourCharId("qnlt"));
  EXPECT_EQ(out.str(), bytes({0x74, 0x6C, 0x6E, 0x71, 0x00, 0x01, 0x02, 0x00, 7, 0, 0, 0}) + "Limiter");

  std::ostringstream unknown;
  factory->writeTypeRecord(unknown, fourCharId("nope"));
  EXPECT_EQ(unknown.str(), bytes({0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0}));
}

TEST(KnotletFactory, ReadingAnOfferedTypeKeepsItsOwnNameAndVersion) {
  auto factory = KnotletFactory::instance();
  std::istringstream in(recordBytes(fourCharId("qnlt"), 12345, "Something else") + "tail");
  EXPECT_EQ(factory->readTypeRecord(in), (KnotletTypeRecord{0x716E6C74, 0x00020100, L"Limiter"}));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "tail");  // the stream stays in step
  EXPECT_EQ(factory->getRememberedTypes().count(fourCharId("qnlt")), 0u);
}

TEST(KnotletFactory, RemembersTypesThatAreNotOffered) {
  auto factory = KnotletFactory::instance();
  std::istringstream in(recordBytes(fourCharId("prox"), 7, "Host Proxy"));
  EXPECT_EQ(factory->readTypeRecord(in), (KnotletTypeRecord{fourCharId("prox"), 0, L"Host Proxy"}));
  std::ostringstream out;
  factory->writeTypeRecord(out, fourCharId("prox"));
  EXPECT_EQ(out.str(), recordBytes(fourCharId("prox"), 0, "Host Proxy"));

  // Once remembered, the record is the type's own: a later record of the id does not rename it.
  std::istringstream again(recordBytes(fourCharId("prox"), 0, "Proxy"));
  EXPECT_EQ(factory->readTypeRecord(again).name, L"Host Proxy");
}

TEST(KnotletFactory, EmptyAndShortRecords) {
  // A factory of this test's own: the process's remembers what other tests read (one of them reads
  // a record of "zzzz"), and a remembered record is the type's own whatever is read later.
  KnotletFactory::release();
  auto factory = KnotletFactory::instance();
  EXPECT_EQ(factory->lookupTypeRecord(0), KnotletTypeRecord{});
  EXPECT_FALSE(factory->lookupTypeRecord(0).isValid());

  // A record cut inside its name: what is there is taken, the stream reports the failure, and
  // nothing near the claimed 2 GB is allocated.
  std::string cut = recordBytes(fourCharId("zcut"), 0, "");
  cut[8] = cut[9] = cut[10] = static_cast<char>(0xFF);
  cut[11] = 0x7F;
  std::istringstream in(cut + "ab");
  const KnotletTypeRecord r = factory->readTypeRecord(in);
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(r.id, fourCharId("zcut"));
  EXPECT_EQ(r.name, L"ab");

  std::istringstream zero(recordBytes(0, 5, "x"));
  factory->readTypeRecord(zero);
  EXPECT_EQ(factory->lookupTypeRecord(0), KnotletTypeRecord{});
}

TEST(KnotletFactory, OneFactoryForAllThreadsUntilReleased) {
  boost::shared_ptr<KnotletFactory> a, b;
  std::thread t1([&] { a = KnotletFactory::instance(); });
  std::thread t2([&] { b = KnotletFactory::instance(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, KnotletFactory::instance());

  const boost::weak_ptr<KnotletFactory> weak = a;
  KnotletFactory::release();
  EXPECT_FALSE(weak.expired());  // still held here
  a.reset();
  b.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(KnotletFactory::instance(), nullptr);
}
