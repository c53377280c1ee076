// What the tests that start the `velmora` executable share: where it is, the version it reports,
// a private home for each start (settings, caches, logs and the runtime folder with the instance
// socket, all inside it) and xdotool on a test's own display.
#pragma once

#include "Sanitizers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>

inline const QString kBinary = QStringLiteral(VL_APP_CONTENTS_DIR "/x86_64-linux/velmora");

// A value of the application's information dictionary.
inline QString infoValue(const QString& key) {
  QFile info(QStringLiteral(VL_APP_CONTENTS_DIR "/Info.plist"));
  if (!info.open(QIODevice::ReadOnly)) return {};
  const auto match = QRegularExpression(QStringLiteral("<key>%1</key>\\s*<string>([^<]*)</string>").arg(key))
                         .match(QString::fromUtf8(info.readAll()));
  return match.hasMatch() ? match.captured(1) : QString();
}

// The four-part application version (the bundle version), for which the agreement is accepted.
inline QString applicationVersion() { return infoValue(QStringLiteral("CFBundleVersion")); }

// Makes the folders of a private home at `home` (config, data, cache, an owner-only runtime
// folder, and "files" for the music) and gives the environment of a start in it, its log on the
// standard error.
inline QProcessEnvironment privateHomeEnvironment(const QString& home) {
  for (const char* folder : {"config", "data", "cache", "runtime", "files"}) QDir(home).mkpath(folder);
  ::chmod((home + QStringLiteral("/runtime")).toLocal8Bit().constData(), 0700);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
  environment.insert(QStringLiteral("VELMORA_LOG_STDERR"), QStringLiteral("1"));
  return environment;
}

// A value in the settings file of the private home at `home`, as the user would have left it.
inline void writeSetting(const QString& home, const QString& key, const QVariant& value) {
  QSettings settings(home + QStringLiteral("/config/Velmora/Velmora.conf"), QSettings::IniFormat);
  settings.setValue(key, value);
}

// Runs xdotool on `display`; its standard output.
inline QString runXdotool(const QString& display, const QStringList& arguments) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  tool.setProcessEnvironment(environment);
  tool.start(QStringLiteral("xdotool"), arguments);
  EXPECT_TRUE(tool.waitForFinished(60000 * vl::test::kSanitizerSlowdown));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// A 16-bit stereo WAV file of a quiet sine.
inline void writeWav(const QString& path, int frames) {
  QByteArray b;
  const auto u32 = [&](std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data = std::uint32_t(frames * 4);
  b.append("RIFF");
  u32(36 + data);
  b.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  b.append("data");
  u32(data);
  for (int i = 0; i < frames; ++i) {
    const auto s = std::int16_t(std::lround(8000.0 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * i / 44100.0)));
    u16(std::uint16_t(s));
    u16(std::uint16_t(s));
  }
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(b);
}
