#include <vlui/CommandLine.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace vl::ui {

int endOfOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--") == 0) return i;
  return argc;
}

QStringList argumentsAfterEndOfOptions(int argc, char** argv) {
  QStringList after;
  for (int i = endOfOptions(argc, argv) + 1; i < argc; ++i)
    if (argv[i]) after << QFile::decodeName(argv[i]);
  return after;
}

QStringList commandLinePaths(const QStringList& beforeEnd, const QStringList& afterEnd, const QString& workingFolder) {
  const QDir base(workingFolder);
  QStringList paths;
  for (const QString& argument : beforeEnd) {
    if (argument.isEmpty()) continue;
    const QString path = base.absoluteFilePath(argument);
    if (argument.startsWith(u'-') && !QFileInfo::exists(path)) continue;  // an option
    paths << QDir::cleanPath(path);
  }
  for (const QString& argument : afterEnd)
    if (!argument.isEmpty()) paths << QDir::cleanPath(base.absoluteFilePath(argument));
  return paths;
}

}  // namespace vl::ui
