// A release's update signing:
//   update-sign keygen SECRET-KEY-FILE    makes a key pair: the secret key goes to the file (made
//                                         new, owner-only); the public key is printed in base64,
//                                         for -DVELMORA_UPDATE_PUBLIC_KEY=…
//   update-sign sign SECRET-KEY-FILE ARCHIVE
//                                         prints the archive's signature in base64, for the feed's
//                                         enclosure signature="…"
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

int keygen(const char* secretFile) {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  // Never over an existing file, never through a link: a secret key is made once.
  const int fd = ::open(secretFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "update-sign: cannot make %s: %s\n", secretFile, std::strerror(errno));
    return 1;
  }
  const bool written = ::write(fd, secretKey, sizeof secretKey) == ssize_t(sizeof secretKey) && ::fsync(fd) == 0;
  sodium_memzero(secretKey, sizeof secretKey);
  if (::close(fd) != 0 || !written) {
    std::fprintf(stderr, "update-sign: cannot write %s\n", secretFile);
    ::unlink(secretFile);
    return 1;
  }
  std::printf("%s\n", base64(publicKey, sizeof publicKey).c_str());
  return 0;
}

int sign(const char* secretFile, const char* archiveFile) {
  std::ifstream secretIn(secretFile, std::ios::binary);
  std::vector<unsigned char> secretKey((std::istreambuf_iterator<char>(secretIn)), std::istreambuf_iterator<char>());
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
    std::fprintf(stderr, "update-sign: %s is not a secret key made by update-sign keygen\n", secretFile);
    return 1;
  }
  std::ifstream archiveIn(archiveFile, std::ios::binary);
  if (!archiveIn) {
    std::fprintf(stderr, "update-sign: cannot read %s\n", archiveFile);
    return 1;
  }
  const std::vector<unsigned char> archive((std::istreambuf_iterator<char>(archiveIn)), std::istreambuf_iterator<char>());
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, archive.data(), archive.size(), secretKey.data());
  sodium_memzero(secretKey.data(), secretKey.size());
  std::printf("%s\n", base64(signature, sizeof signature).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "update-sign: the signature library could not start\n");
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "sign") == 0) return sign(argv[2], argv[3]);
  std::fprintf(stderr, "usage: update-sign keygen SECRET-KEY-FILE\n       update-sign sign SECRET-KEY-FILE ARCHIVE\n");
  return 2;
}
