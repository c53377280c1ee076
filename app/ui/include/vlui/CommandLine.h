#pragma once

#include <QString>
#include <QStringList>

namespace vl::ui {

// Where the options of the command line end: the index of the first "--", or argc without one.
// The toolkit is given only the arguments before it, so a file named like one of its options
// still reaches the file list when it follows "--".
int endOfOptions(int argc, char** argv);

// The files named on the command line, as absolute paths against `workingFolder`, in order.
// Before the end of options, an argument starting with "-" is an option, unless it names an
// existing file ("-live.wav"); every argument after "--" is a file.
QStringList commandLinePaths(const QStringList& beforeEnd, const QStringList& afterEnd, const QString& workingFolder);

// The arguments after the first "--" (none without one), decoded as file names.
QStringList argumentsAfterEndOfOptions(int argc, char** argv);

}  // namespace vl::ui
