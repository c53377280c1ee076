#pragma once

#include "families/InfoText.h"

#include <taglib/wavfile.h>

namespace TagLib::RIFF::WAV {

// TagLib's WAV file with access to its raw chunks, for the whole-tag copy of WAV files. Its INFO
// list is read as brvtag::InfoTextHandler reads text.
class BRVFile : private brvtag::InfoTextReadingInstalled, public File {
 public:
  using File::File;

  // The data of the first chunk with that id, or empty data.
  ByteVector getChunk(const ByteVector& chunkId) {
    for (unsigned int i = 0; i < chunkCount(); ++i)
      if (chunkName(i) == chunkId) return chunkData(i);
    return ByteVector();
  }
  ByteVector infoChunk() { return getChunk("LIST"); }
  // The first chunk with that id gets the data, or a new one after the others (TagLib makes a
  // second chunk of one id only for "LIST").
  void setChunk(const ByteVector& chunkId, const ByteVector& data) { setChunkData(chunkId, data); }
  void setInfoChunk(const ByteVector& data) { setChunkData("LIST", data); }
  // Puts a list into the first "LIST" chunk of the same list type (its first four bytes), or into
  // a new one after the others: a list of another type the file has stays.
  void setListChunk(const ByteVector& data) {
    const ByteVector type = data.mid(0, 4);
    for (unsigned int i = 0; i < chunkCount(); ++i)
      if (chunkName(i) == "LIST" && chunkData(i).startsWith(type)) {
        setChunkData(i, data);
        return;
      }
    setChunkData("LIST", data, true);
  }
};

}  // namespace TagLib::RIFF::WAV
