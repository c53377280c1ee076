#pragma once

#include <vlvst2/VST2.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// What the test plug-ins saw, shared between a test and the copy of the plug-in library it loaded
// (each test packages its own copy, so each starts with an empty journal).
namespace bridgeling_test {

enum ThrowOn : unsigned {
  kThrowOnOpen = 1u << 0,
  kThrowOnProcess = 1u << 1,
  kThrowOnClose = 1u << 2,
  kThrowOnSetChunk = 1u << 3,
  kThrowOnGetParameter = 1u << 4,
};

struct DispatchRecord {
  VstInt32 opcode;
  VstInt32 index;
  VstIntPtr value;
  float opt;
};

struct PluginJournal {
  std::mutex mutex;
  VstIntPtr hostVersion = -1;
  int created = 0;
  unsigned throwOn = 0;
  std::vector<int> closedIds;
  std::vector<std::thread::id> openThreads, closeThreads, chunkThreads;
  std::vector<DispatchRecord> calls;  // every dispatcher call but effProcessEvents/effGetParamName
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<int> blocks;                               // frame count of each processReplacing
  std::vector<std::vector<VstMidiEvent>> eventLists;     // each effProcessEvents, in order
  std::vector<int> eventListBeforeBlock;                 // blocks.size() when the list arrived

  std::vector<VstInt32> opcodes() {
    std::lock_guard lock(mutex);
    std::vector<VstInt32> out;
    for (auto& c : calls) out.push_back(c.opcode);
    return out;
  }
};

using JournalProc = PluginJournal* (*)();
constexpr const char* kJournalFunction = "BridgelingTestJournal";

// The plug-ins' fixed properties.
constexpr int kGainLatency = 37;
constexpr int kCrossoverLatency = 64;
constexpr int kCrossoverParams = 5;  // splits 0..3 and the number of splits in use

}  // namespace bridgeling_test
