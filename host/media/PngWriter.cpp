#include "PngWriter.h"

#include <cstdio>

namespace modhost {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColourTypePalette = 3;
constexpr size_t kStoredBlockMax = 65535;  // bytes in one stored deflate block

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian(out, PngWriter::Crc32(out.data() + typeAt, data.size() + 4));
}

}  // namespace

uint32_t PngWriter::Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  const auto& table = CrcTable();
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t PngWriter::Adler32(const uint8_t* data, size_t size) {
  constexpr uint32_t kMod = 65521;
  uint32_t a = 1;
  uint32_t b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % kMod;
    b = (b + a) % kMod;
  }
  return (b << 16) | a;
}

std::vector<uint8_t> PngWriter::Encode(int32_t width, int32_t height, int32_t bitDepth,
                                       const std::vector<Colour>& palette,
                                       const std::vector<uint8_t>& pixels) {
  // Rows of packed indices, each behind a filter byte 0 (none).
  const size_t rowBytes = (static_cast<size_t>(width) * bitDepth + 7) / 8;
  std::vector<uint8_t> raw;
  raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
  const int32_t perByte = 8 / bitDepth;
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    for (size_t b = 0; b < rowBytes; ++b) {
      uint8_t byte = 0;
      for (int32_t k = 0; k < perByte; ++k) {
        const size_t x = b * perByte + k;
        const uint8_t index = x < static_cast<size_t>(width) ? pixels[y * static_cast<size_t>(width) + x] : 0;
        byte = static_cast<uint8_t>(byte | (index << (8 - bitDepth * (k + 1))));
      }
      raw.push_back(byte);
    }
  }

  // zlib stream: header (deflate, 32 KB window, no dictionary), stored
  // blocks, Adler-32 of the raw data.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t n = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  PutBigEndian(z, Adler32(raw.data(), raw.size()));

  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header, static_cast<uint32_t>(height));
  header.push_back(static_cast<uint8_t>(bitDepth));
  header.push_back(kColourTypePalette);
  header.push_back(0);  // deflate
  header.push_back(0);  // adaptive filtering
  header.push_back(0);  // no interlace
  std::vector<uint8_t> plte;
  for (const Colour& c : palette) plte.insert(plte.end(), c.begin(), c.end());

  std::vector<uint8_t> png(kSignature, kSignature + sizeof(kSignature));
  PutChunk(png, "IHDR", header);
  PutChunk(png, "PLTE", plte);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

bool PngWriter::Write(const std::string& path, int32_t width, int32_t height, int32_t bitDepth,
                      const std::vector<Colour>& palette, const std::vector<uint8_t>& pixels) {
  const std::vector<uint8_t> png = Encode(width, height, bitDepth, palette, pixels);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace modhost
