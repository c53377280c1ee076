#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vl::pipeline {

// Named notifications between the pipeline and the shell, delivered synchronously on the
// posting thread (the main thread) to every observer of the name, in the order they were added.
class NotificationCenter {
 public:
  struct Notification {
    std::string name;
    std::any object;
  };
  using Observer = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  int addObserver(std::string name, Observer observer);
  void removeObserver(int token);
  void post(std::string_view name, std::any object = {});
  // How many observers wait for that name.
  std::size_t observerCount(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  int nextToken_ = 1;
  std::map<int, Entry> observers_;
};

}  // namespace vl::pipeline
