#pragma once

#include <vlplatform/Plist.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Typed reads of JSON dictionaries and keyed archives: a missing or wrong-typed value reads as
// the fallback (the value a new object has).
namespace brvcoding {

inline double jsonDouble(const QJsonObject& o, const char* key, double fallback) {
  const QJsonValue v = o.value(key);
  return v.isDouble() ? v.toDouble() : fallback;
}

inline bool jsonBool(const QJsonObject& o, const char* key, bool fallback) {
  const QJsonValue v = o.value(key);
  if (v.isBool()) return v.toBool();
  if (v.isDouble()) return v.toDouble() != 0.0;  // JSON writers often store flags as 0 and 1
  return fallback;
}

// Non-negative whole numbers only; anything else reads as the fallback.
inline std::uint64_t jsonUnsigned(const QJsonObject& o, const char* key, std::uint64_t fallback) {
  const QJsonValue v = o.value(key);
  if (!v.isDouble()) return fallback;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d < 0.0 || d >= 18446744073709551616.0) return fallback;
  return static_cast<std::uint64_t>(d);
}

inline QJsonArray jsonArray(const std::vector<double>& values) {
  QJsonArray a;
  for (double v : values) a.append(v);
  return a;
}

inline bool isArchiveOf(const vl::plist::Value& archive, const char* className) {
  const auto* cls = archive.find("$class");
  return archive.dictionary() && cls && cls->string() && *cls->string() == className;
}

inline double archivedDouble(const vl::plist::Value& archive, const char* key, double fallback) {
  const auto* v = archive.find(key);
  if (!v) return fallback;
  if (const double* d = std::get_if<double>(&v->storage())) return *d;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v->storage())) return double(*i);
  return fallback;
}

inline bool archivedBool(const vl::plist::Value& archive, const char* key, bool fallback) {
  const auto* v = archive.find(key);
  if (!v) return fallback;
  if (const bool* b = std::get_if<bool>(&v->storage())) return *b;
  return fallback;
}

// Unsigned values are stored as property-list integers (64-bit signed, bit for bit).
inline vl::plist::Value encodeUnsigned(std::uint64_t value) { return vl::plist::Value(static_cast<std::int64_t>(value)); }

inline std::uint64_t archivedUnsigned(const vl::plist::Value& archive, const char* key, std::uint64_t fallback) {
  const auto* v = archive.find(key);
  if (!v) return fallback;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v->storage())) return static_cast<std::uint64_t>(*i);
  return fallback;
}

}  // namespace brvcoding
