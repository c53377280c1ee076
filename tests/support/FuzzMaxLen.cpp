// Linked into the fuzz targets given a MAX_LEN or NO_LEAK_CHECK (velmora_add_fuzzer): sets their
// libFuzzer defaults from LLVMFuzzerInitialize, which libFuzzer calls before it reads its flags.
// MAX_LEN is for inputs that get costly beyond a size suited to their format; a run that only
// executes files gets none (libFuzzer would cut those files short). NO_LEAK_CHECK is for targets
// that keep one instance across inputs, whose growth between inputs is not a leak of the input.
// A flag given on the command line still wins. The replay driver of the normal build never calls
// it, so every kept file replays whole there.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  [[maybe_unused]] bool fuzzing = true, maxLenGiven = false, leaksGiven = false;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    maxLenGiven |= std::strncmp(arg, "-max_len=", 9) == 0;
    leaksGiven |= std::strncmp(arg, "-detect_leaks=", 14) == 0;
    struct stat st {};
    if (arg[0] != '-' && ::stat(arg, &st) == 0 && !S_ISDIR(st.st_mode)) fuzzing = false;
  }
  static std::vector<std::string> flags;
#ifdef VL_FUZZ_MAX_LEN
  if (fuzzing && !maxLenGiven) flags.push_back("-max_len=" + std::to_string(VL_FUZZ_MAX_LEN));
#endif
#ifdef VL_FUZZ_NO_LEAK_CHECK
  if (!leaksGiven) flags.push_back("-detect_leaks=0");
#endif
  if (flags.empty()) return 0;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  for (std::string& f : flags) args.push_back(f.data());
  *argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  *argv = args.data();
  return 0;
}
