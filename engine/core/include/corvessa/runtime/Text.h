#pragma once

#include <cstdint>
#include <istream>
#include <locale>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Text of the engine: wide strings hold one Unicode scalar value per 32-bit unit (wchar_t is 32
// bits on Linux); files, settings, streams and log lines use UTF-8; parameter paths use UTF-16.
// Also the stream encodings every saved state is made of: a data block is a uint32 byte count
// (little-endian) and the bytes; a string is the data block of its UTF-8 form.
namespace corvessa {

using WString = std::wstring;
static_assert(sizeof(wchar_t) == 4, "wide strings hold 32-bit units");

// --- encodings -------------------------------------------------------------------------------
// Invalid input converts as far as it is valid: a wide string stops at the first unit that is
// not a Unicode scalar value; malformed UTF-8 or UTF-16 gives an empty string.
std::string toUtf8(std::wstring_view text);
WString fromUtf8(std::string_view bytes);
std::u16string toUtf16(std::wstring_view text);
WString fromUtf16(std::u16string_view text);
// One wide character per byte, valued by the byte.
WString latin1ToWide(std::string_view bytes);
// Fixed path pieces ("quarrion.log") into the file system's form (UTF-8).
std::string pathFromWide(std::wstring_view text);
// Unicode compatibility composition (normalisation form KC): ligatures, widths and other
// compatibility forms fold into their plain characters ("\uFB01" gives "fi").
WString normalizeCompatibility(std::wstring_view text);

// --- stream blocks ---------------------------------------------------------------------------
void writeDataToStream(std::string_view data, std::ostream& out);
// Reads a data block. A count above a non-zero maxLength throws std::runtime_error
// "readDataFromStream: Data longer than maxLength" (the stream then stands after the count).
// A count beyond what the stream still holds is a short read: the bytes that remain are
// returned, the stream's failure state is set, and nothing is allocated for the missing part.
std::string readDataFromStream(std::istream& in, std::uint32_t maxLength = 0);
void writeStringToStream(std::wstring_view text, std::ostream& out);
WString readStringFromStream(std::istream& in, std::uint32_t maxLength = 0);
// The next line without its terminator; runs of CR and LF between lines are skipped.
WString readLineFromStream(std::istream& in);
void writeUtf8ToWideStream(std::wostream& out, std::string_view utf8);

// Little-endian integers of the state streams.
void writeInt32(std::ostream& out, std::int32_t value);
void writeUInt32(std::ostream& out, std::uint32_t value);
// A short stream leaves the missing bytes 0 and sets the failure state.
std::int32_t readInt32(std::istream& in);
std::uint32_t readUInt32(std::istream& in);

// --- locale and text helpers -----------------------------------------------------------------
// The process locale: the user's environment, else "en_US", else the classic locale.
const std::locale& getLocale();

WString toLower(std::wstring_view text);
wchar_t toLowerChar(wchar_t c);
wchar_t toUpperChar(wchar_t c);
bool startsWith(std::wstring_view text, std::wstring_view prefix);
bool endsWith(std::wstring_view text, std::wstring_view suffix);
bool startsWithNarrow(std::string_view text, std::string_view prefix);
bool endsWithNarrow(std::string_view text, std::string_view suffix);
bool contains(std::wstring_view text, std::wstring_view needle);
bool isDigit(wchar_t c);
bool isWhitespace(wchar_t c);
WString trim(std::wstring_view text);
std::vector<WString> split(std::wstring_view text, wchar_t separator, bool trimEach, bool skipEmpty);
// Resource paths: split at every "/" and "\\" keeping empty components between separators but
// dropping one empty component at the end; an empty text gives no components. Joining puts a
// single "/" between components.
std::vector<WString> splitResourcePath(std::wstring_view text);
WString joinResourcePath(const std::vector<WString>& components);
// Digit runs compare by value, other runs case-insensitively by the locale's collation; ties
// are broken by the case-sensitive collation of the whole strings.
int naturalCompare(std::wstring_view a, std::wstring_view b);
WString makeNaturalSortKey(std::wstring_view text);
// 7-bit text for hosts: typographic spaces, quotes and signs mapped, other non-ASCII dropped.
std::string toAsciiText(std::wstring_view text);
// Adds read, write and execute for everybody. Failures are logged, never reported.
void makeWorldWritable(const std::string& path);

}  // namespace corvessa
