#pragma once

#include <vlplatform/Export.h>

#include <QFont>
#include <QString>

namespace vl::ui {

// The application's typeface, Jost, in the three faces the views name: "Jost-Book" (400),
// "Jost-Medium" (500) and "Jost-Semi" (600).
enum class JostFace { Book, Medium, Semi };

// Registers every font file of the folder with the application (once per file); the number of
// font families the folder's files provide (also when an earlier call registered them). WOFF files are unwrapped first, faces named after their weight join their
// family ("Jost Medium" → "Jost", Medium) and "<face>-ext" files form the family "<family> Ext".
// Needs a running GUI application.
VL_EXPORT int registerApplicationFonts(const QString& folder);
// Registers the bundle's "fonts" resource folder once; false when it holds no usable font.
VL_EXPORT bool registerBundleFonts();

// The face at a size in points of the views' design (one point is one device-independent
// pixel): family "Jost", then "Jost Ext" for the characters it lacks. Without the registered
// families Qt falls back to the nearest font.
VL_EXPORT QFont jostFont(JostFace face, qreal points);
// The face a view names: "Jost-Book", "Jost-Medium" or "Jost-Semi" (anything else: Book).
VL_EXPORT QFont fontNamed(const QString& name, qreal points);

}  // namespace vl::ui
