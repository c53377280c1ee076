#pragma once
// A collection file in a folder of its own, its collection object and an export queue over it:
// the fixture both queue test files start from.
#include <brvtag/dj/ExportQueues.h>

#include "DJFixtures.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace djtest {

// What a queue's completion reported.
struct Result {
  bool done = false;
  bool success = false;
  std::optional<brvtag::dj::Error> error;
};

template <class Database, class Queue>
struct QueueFixture {
  TempFolder dir;
  fs::path file;
  std::unique_ptr<Database> db;
  std::unique_ptr<Queue> queue;

  QueueFixture(const char* fileName, const std::string& xml, std::chrono::milliseconds delay)
      : file(dir / fileName) {
    writeFile(file, xml);
    const fs::path f = file;
    db = std::make_unique<Database>(f, [f] { return std::optional<fs::path>(f); });
    queue = std::make_unique<Queue>(*db, delay);
  }
  ~QueueFixture() {
    queue.reset();
    vl::dispatch::mainQueue().drain();
  }
  QueueFixture(const QueueFixture&) = delete;
  QueueFixture& operator=(const QueueFixture&) = delete;

  // Saves the queue and waits on the main queue for its completion.
  Result save() {
    auto r = std::make_shared<Result>();
    queue->save([r](bool ok, std::optional<brvtag::dj::Error> e) {
      r->done = true;
      r->success = ok;
      r->error = e;
    });
    EXPECT_TRUE(drainMain([r] { return r->done; }));
    return *r;
  }
};

}  // namespace djtest
