#pragma once

#include <brvtag/TagID3.h>

namespace TagLib { class ByteVectorStream; }
namespace TagLib::RIFF::WAV { class File; }

// WAV files: the ID3v2 tag of the file (through BRVTagID3, pictures included) and its RIFF INFO
// list as a second source of six keys; the system's own tag lives in a private "VLMR" chunk.
class VL_EXPORT BRVTagWAV : public BRVTagID3 {
 public:
  ~BRVTagWAV() override;

  static const std::vector<std::string>& supportedFileTypes();
  static bool canInitWithPath(const std::string& path);
  static std::unique_ptr<BRVTagWAV> tagAtPath(const std::string& path, bool readOnly = false);

  // The INFO list's year as TagLib reads it (unsigned).
  std::uint32_t infoYear() const;

  std::optional<BRVTagVelmora> brvVelmora() const override { return vlTag_; }
  void setBrvVelmora(const std::optional<BRVTagVelmora>& v) override { vlTag_ = v; }

  // Pictures are the ID3 backend's, in the APIC frames of the file's ID3v2 chunk: a cover carried
  // into or out of a WAV file must not be dropped on the way.
  bool hasID3v1Tag() const override { return false; }
  bool readOnly() const override;
  // Saves the ID3v2 and INFO tags through TagLib, then rewrites the file with the own tag in a
  // VLMR chunk at its end. Either failing gives false with an error of code 1.
  bool save(BRVTagError* error = nullptr) override;

  // The own tag of the file's last VLMR chunk, or nullopt.
  static std::optional<BRVTagVelmora> readVLTag(const std::string& path);
  // Nothing happens without a tag; otherwise the file is replaced by a copy ending in the new
  // chunk. On failure the file is unchanged and the error comes back.
  static std::optional<BRVTagError> writeVLTag(const std::optional<BRVTagVelmora>& tag, const std::string& path);

 protected:
  // The standard properties of the ID3 tag; where the row has an INFO field, it answers when the
  // ID3 frame has no value and is written with it.
  std::optional<std::string> readStandardText(const brvtag::StandardPropertyKeys& row) const override;
  void writeStandardText(const brvtag::StandardPropertyKeys& row, const std::optional<std::string>& text) override;
  // The whole date of the ID3v2 tag, or of the INFO list's "ICRD" field where the ID3v2 tag has
  // none; written to both.
  std::optional<std::string> storedDate() const override;
  void setStoredDate(const std::string& date) override;

 private:
  BRVTagWAV();
  std::optional<std::string> infoText(const char* id) const;
  bool openWAV(const std::string& path, bool readOnly);
  void closeWAV();

  // An RF64 file's tags are read and written in the RIFF form they would make without the sound
  // (see Rf64View.h), held here; a save hands that form to the tag saver, which puts its chunks
  // back around the file's sound.
  std::unique_ptr<TagLib::ByteVectorStream> shortForm_;
  std::unique_ptr<TagLib::RIFF::WAV::File> wavfile_;
  std::optional<BRVTagVelmora> vlTag_;
  bool openedReadOnly_ = false;
};
