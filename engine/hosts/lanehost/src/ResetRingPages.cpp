#include <corvessa/lanehost/ResetRingPages.h>

#include <corvessa/lanehost/LaneHostDspModel.h>

#include <vlplatform/FileIO.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace corvessa::lanehost {

static_assert(std::is_trivially_copyable_v<ModulatorOutputRing> && std::is_trivially_destructible_v<ModulatorOutputRing>,
              "the rings are held in pages that are mapped, not constructed");

namespace {

constexpr std::size_t kResetRingBytes = sizeof(ModulatorOutputRing);

std::size_t ringHostPageSize() {
  static const std::size_t size = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return size;
}

std::size_t wholeRingHostPages(std::size_t bytes) {
  const std::size_t page = ringHostPageSize();
  return (bytes + page - 1) / page * page;
}

// The block this thread has just handed out for a model whose constructor is about to run.
struct LaneHostBlockUnderConstruction {
  unsigned char* first = nullptr;
  std::size_t bytes = 0;
};
thread_local LaneHostBlockUnderConstruction tlLaneHostBlock;

// A read-only set of pages holding reset rings back to back, starting `phase` bytes into a ring;
// it is as many pages long as the rings take to line up with a page boundary again.
struct ResetRingPageSet {
  std::size_t phase;
  int fd;
};

// The descriptor of the page set for `phase` (made on first use and kept for the process), or -1.
int resetRingPageSet(std::size_t phase, std::size_t pages) {
  static std::mutex lock;
  static std::vector<ResetRingPageSet> sets;
  const std::lock_guard<std::mutex> guard(lock);
  for (const ResetRingPageSet& s : sets)
    if (s.phase == phase) return s.fd;

  const std::size_t page = ringHostPageSize();
  const int fd = ::memfd_create("reset rings", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  bool ok = ::ftruncate(fd, static_cast<off_t>(pages * page)) == 0;

  // The bytes of one reset ring.
  unsigned char image[kResetRingBytes] = {};
  ModulatorOutputRing reset;
  resetTimedValueRing(reset);
  std::memcpy(image, &reset, kResetRingBytes);

  std::vector<unsigned char> bytes(page);
  for (std::size_t j = 0; ok && j < pages; ++j) {
    for (std::size_t y = 0; y < page; ++y) bytes[y] = image[(phase + j * page + y) % kResetRingBytes];
    ok = vl::writeAllAt(fd, bytes.data(), page, std::int64_t(j * page));
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  // Nothing may cut the set short under a mapping.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  sets.push_back({phase, fd});
  return fd;
}

// Lays the page set over [first, end) (whole pages), period pages at a time. False when a mapping
// failed; the range then holds fresh zero pages again (or what was mapped before the failure).
bool mapResetRingPages(std::uintptr_t first, std::uintptr_t end, int fd, std::size_t periodBytes) {
  for (std::uintptr_t at = first; at < end; at += periodBytes) {
    const std::size_t length = std::min<std::size_t>(periodBytes, end - at);
    void* want = reinterpret_cast<void*>(at);
    void* got = ::mmap(want, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (got == MAP_FAILED) {
      // A failed fixed mapping may have left a hole: give the rest back as zero pages.
      if (::mmap(want, end - at, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
        throw std::bad_alloc();
      return false;
    }
  }
  return true;
}

}  // namespace

void* allocateLaneHostModelBlock(std::size_t bytes) {
  // Fresh anonymous pages: zero, the model's own, and nothing of them resident until written.
  void* block = ::mmap(nullptr, wholeRingHostPages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  tlLaneHostBlock = {static_cast<unsigned char*>(block), bytes};
  return block;
}

void freeLaneHostModelBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (tlLaneHostBlock.first == block) tlLaneHostBlock = {};
  ::munmap(block, wholeRingHostPages(bytes));
}

void resetTimedValueRingsAtConstruction(ModulatorOutputRing* rings, std::size_t count) {
  const LaneHostBlockUnderConstruction block = std::exchange(tlLaneHostBlock, {});
  auto* const first = reinterpret_cast<unsigned char*>(rings);
  auto* const end = first + count * kResetRingBytes;
  const std::size_t page = ringHostPageSize();
  const auto a = reinterpret_cast<std::uintptr_t>(first);
  const auto e = reinterpret_cast<std::uintptr_t>(end);
  const std::uintptr_t pagesFirst = (a + page - 1) / page * page;
  const std::uintptr_t pagesEnd = e / page * page;

  bool shared = false;
  if (block.first != nullptr && first >= block.first && end <= block.first + block.bytes && pagesEnd > pagesFirst) {
    const std::size_t periodPages = kResetRingBytes / std::gcd(page, kResetRingBytes);
    const std::size_t phase = (pagesFirst - a) % kResetRingBytes;
    const int fd = resetRingPageSet(phase, periodPages);
    if (fd >= 0) shared = mapResetRingPages(pagesFirst, pagesEnd, fd, periodPages * page);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uintptr_t r = a + i * kResetRingBytes;
    // A ring that lies wholly on the shared pages already holds its reset state.
    if (shared && r >= pagesFirst && r + kResetRingBytes <= pagesEnd) continue;
    resetTimedValueRing(rings[i]);
  }
}

}  // namespace corvessa::lanehost
