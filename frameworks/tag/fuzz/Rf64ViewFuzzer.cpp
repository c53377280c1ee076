// RF64, BW64 and piped WAV files are shown to TagLib through a view that rebuilds their chunk
// list from outside sizes. For any bytes: the view, when there is one, is a RIFF form whose
// size is its length, reads at any place give what a whole read gives there, and TagLib reads
// its tags without failing.
#include "families/Rf64View.h"

#include <taglib/tbytevectorstream.h>
#include <taglib/wavfile.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TagLib::ByteVector bytes(reinterpret_cast<const char*>(data), unsigned(size));
  TagLib::ByteVectorStream stream(bytes);
  const auto view = brvtag::wav::Rf64View::of(stream);
  if (stream.tell() != 0) std::abort();
  if (!view) return 0;
  const long length = view->length();
  view->seek(0);
  const TagLib::ByteVector whole = view->readBlock(static_cast<unsigned long>(length) + 16);
  if (long(whole.size()) != length || length < 12 || !whole.startsWith("RIFF") || whole.toUInt(4, false) + 8 != unsigned(length))
    std::abort();
  for (long at = 0; at < length; at += 7) {
    view->seek(at);
    if (view->readBlock(5) != whole.mid(unsigned(at), 5)) std::abort();
  }
  view->seek(0);
  TagLib::RIFF::WAV::File file(view.get(), true);
  if (file.isValid()) (void)file.InfoTag()->title();
  return 0;
}
