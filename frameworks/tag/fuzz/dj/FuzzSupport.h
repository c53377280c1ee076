/*
 * Makes one temporary folder per process on first use and writes and reads whole files in it, so a
 * fuzzer can store its input, load it and compare the file's bytes afterwards.
 */
#pragma once

// Shared by the collection fuzzers: each input becomes a collection file in a private folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace djfuzz {

inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/brvtag-dj-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    // atexit takes a plain function, so the lambda cannot capture the path. Being static and built
    // before the handler is registered, this copy is still alive when it runs.
    static std::string created = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(created, ec);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline void write(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (size) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace djfuzz
