#pragma once

#include <vlui/FileNames.h>

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vl::ui {

// Where the options of the command line end: the index of the first "--", or argc without one.
// The toolkit is given only the arguments before it, so a file named like one of its options
// still reaches the file list when it follows "--".
int endOfOptions(int argc, char** argv);

// Whether `path` has a directory entry: a file, a folder, a link (also one leading nowhere) or a
// name that cannot be looked at (EACCES, ELOOP). Only a name with no entry at all has none.
bool hasDirectoryEntry(const std::string& path);

// The files named on the command line, as absolute paths against `workingFolder`, in order.
// Before the end of options, an argument starting with "-" is an option, unless it names an
// entry in the folder ("-live.wav", a link leading nowhere); every argument after "--" is a file.
QStringList commandLinePaths(const QStringList& beforeEnd, const QStringList& afterEnd, const QString& workingFolder);

// argv[first] to argv[last - 1], decoded as file names by fileNameFromNative.
QStringList fileNameArguments(int first, int last, char** argv);

// The arguments after the first "--" (none without one), decoded as file names.
QStringList argumentsAfterEndOfOptions(int argc, char** argv);

// What the options before "--" ask for, read before any window is made.
struct CommandLineRequest {
  enum class Action { Start, Help, Version, UnknownOption };
  Action action = Action::Start;
  std::string option;             // the unknown option, as given
  bool platformChosen = false;    // the toolkit's -platform was given
  // With Start: the indices into argv, in order, of the toolkit's options with their values (the
  // only arguments the toolkit is given), and of the files named before "--".
  std::vector<int> toolkitArguments;
  std::vector<int> fileArguments;
};

// argv[0] followed by the toolkit's options of `request`: what the toolkit is given, so that no
// file name (an existing "-platform" in a folder another user writes, say) reaches its parser.
// The pointers are argv's; the last element is null.
std::vector<char*> toolkitArgv(const CommandLineRequest& request, char** argv);

// --help (or -h) and --version answer in the terminal; the toolkit's own options (-platform NAME,
// -style NAME, -reverse, ...) are left to it; any other argument starting with "-" is an unknown
// option unless it has a directory entry against `workingFolder` (hasDirectoryEntry), and an
// argument that does not start with "-" (or is "-" alone) is a file. The toolkit's options count
// only before the first file: after it, they are files too. The first of help, version and unknown option
// wins, in the order given.
CommandLineRequest readCommandLine(int argc, char** argv, const std::string& workingFolder);

// The text --help prints.
std::string usageText();

// Whether a window can be made: a platform chosen on the command line or in QT_QPA_PLATFORM, or
// a display named in DISPLAY or WAYLAND_DISPLAY.
bool hasGraphicalSession(const CommandLineRequest& request);

}  // namespace vl::ui
