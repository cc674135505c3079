// Writes the sRGB output profile of PDF/A files: lcms2's built-in sRGB profile as ICC version 2.1,
// with a fixed creation date so that the bytes never change. Run at build time.
#include <lcms2.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_srgb_icc OUTPUT\n");
    return 2;
  }
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  if (!p) return 1;
  cmsSetProfileVersion(p, 2.1);
  cmsUInt32Number n = 0;
  if (!cmsSaveProfileToMem(p, nullptr, &n)) return 1;
  std::vector<unsigned char> buf(n);
  if (!cmsSaveProfileToMem(p, buf.data(), &n)) return 1;
  cmsCloseProfile(p);
  // creation date at offset 24: six big-endian 16-bit numbers, 2024-01-01 00:00:00
  const unsigned short date[6] = {2024, 1, 1, 0, 0, 0};
  if (buf.size() < 36) return 1;
  for (int i = 0; i < 6; ++i) {
    buf[24 + 2 * i] = static_cast<unsigned char>(date[i] >> 8);
    buf[25 + 2 * i] = static_cast<unsigned char>(date[i] & 0xFF);
  }
  // the profile ID (MD5 at offset 84) stays as lcms2 wrote it for version 2 profiles (zero)
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  bool ok = std::fwrite(buf.data(), 1, buf.size(), f) == buf.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
