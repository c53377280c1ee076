#pragma once

// The parts of a file path the batch names its results and messages by.

#include <string>

namespace vl::pipeline {

// The name after the last "/" (the whole text when there is none).
inline std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last ".extension"; a name that starts with its only dot keeps it.
inline std::string withoutExtension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The extension of the path's last component without its dot; empty when it has none.
inline std::string extensionOf(const std::string& path) {
  const std::string name = lastComponent(path);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace vl::pipeline
