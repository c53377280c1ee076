// Linked into the fuzz targets given a MAX_LEN (velmora_add_fuzzer), whose inputs get costly
// beyond a size suited to their format: sets libFuzzer's -max_len from LLVMFuzzerInitialize,
// which libFuzzer calls before it reads its flags. A -max_len on the command line still wins, and
// a run that only executes files gets none (libFuzzer would cut those files short). The replay
// driver of the normal build never calls it, so every kept file replays whole there.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  bool fuzzing = true;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    if (std::strncmp(arg, "-max_len=", 9) == 0) return 0;
    struct stat st {};
    if (arg[0] != '-' && ::stat(arg, &st) == 0 && !S_ISDIR(st.st_mode)) fuzzing = false;
  }
  if (!fuzzing) return 0;
  static std::string flag = "-max_len=" + std::to_string(VL_FUZZ_MAX_LEN);
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
  return 0;
}
