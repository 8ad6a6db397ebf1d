// The PNG encoder checked against the format's own rules, and scenario
// faults reported with their line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "ScenarioParser.h"
#include "TestPaths.h"
#include "UsageError.h"

namespace {

using modhost::PngWriter;

uint32_t BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// CRC-32 bit by bit (polynomial 0xEDB88320, reflected), as PNG defines it.
uint32_t ReferenceCrc(const uint8_t* data, size_t size) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
  }
  return ~c;
}

TEST(PngWriter, ChecksumsMatchTheirDefinitions) {
  const std::string text = "123456789";
  const auto* d = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(PngWriter::Crc32(d, text.size()), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(PngWriter::Adler32(reinterpret_cast<const uint8_t*>("Wikipedia"), 9), 0x11E60398u);
}

TEST(PngWriter, WritesChunksWithCrcsAndStoredDeflateOfTheRows) {
  // 700 x 400 at 2 bits: 175 bytes and a filter byte per row, 70400 bytes
  // of image data, so the stream needs two stored blocks.
  const int32_t w = 700;
  const int32_t h = 400;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / w) % 4);
  const std::vector<PngWriter::Colour> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const std::vector<uint8_t> png = PngWriter::Encode(w, h, 2, palette, pixels);

  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(png.size(), 8u);
  ASSERT_EQ(std::memcmp(png.data(), signature, 8), 0);
  std::vector<std::string> types;
  std::vector<uint8_t> idat;
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const uint32_t length = BigEndian(&png[pos]);
    ASSERT_LE(pos + 12 + length, png.size());
    const std::string type(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    types.push_back(type);
    EXPECT_EQ(BigEndian(&png[pos + 8 + length]), ReferenceCrc(&png[pos + 4], length + 4)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(BigEndian(&png[pos + 8]), static_cast<uint32_t>(w));
      EXPECT_EQ(BigEndian(&png[pos + 12]), static_cast<uint32_t>(h));
      EXPECT_EQ(png[pos + 16], 2);  // bit depth
      EXPECT_EQ(png[pos + 17], 3);  // palette colour
    }
    if (type == "PLTE") {
      EXPECT_EQ(length, 12u);
    }
    if (type == "IDAT") idat.insert(idat.end(), &png[pos + 8], &png[pos + 8 + length]);
    pos += 12 + length;
  }
  EXPECT_EQ(pos, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));

  // zlib: CMF/FLG with (CMF*256 + FLG) % 31 == 0, then stored blocks.
  ASSERT_GE(idat.size(), 6u);
  EXPECT_EQ(idat[0] & 0x0F, 8);  // deflate
  EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);
  std::vector<uint8_t> raw;
  size_t z = 2;
  bool last = false;
  int blocks = 0;
  while (!last) {
    ASSERT_LT(z + 5, idat.size());
    last = (idat[z] & 1) != 0;
    EXPECT_EQ(idat[z] >> 1, 0) << "a stored block";
    const uint16_t len = static_cast<uint16_t>(idat[z + 1] | (idat[z + 2] << 8));
    const uint16_t nlen = static_cast<uint16_t>(idat[z + 3] | (idat[z + 4] << 8));
    EXPECT_EQ(static_cast<uint16_t>(~len), nlen);
    raw.insert(raw.end(), &idat[z + 5], &idat[z + 5] + len);
    z += 5 + len;
    ++blocks;
  }
  EXPECT_EQ(blocks, 2);
  ASSERT_EQ(z + 4, idat.size());
  // Adler-32 over the raw rows, computed here by its definition.
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(BigEndian(&idat[z]), (b << 16) | a);

  // Each row: filter 0, then four pixels per byte, the first in the high bits.
  const size_t rowBytes = (w * 2 + 7) / 8;
  ASSERT_EQ(raw.size(), (rowBytes + 1) * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = &raw[y * (rowBytes + 1)];
    ASSERT_EQ(row[0], 0);
    for (int32_t x = 0; x < w; ++x) {
      const int value = (row[1 + x / 4] >> (6 - 2 * (x % 4))) & 3;
      ASSERT_EQ(value, pixels[static_cast<size_t>(y) * w + x]) << x << "," << y;
    }
  }
}

std::string ParseError(const std::string& text) {
  modhost::ScenarioPaths paths;
  paths.modulesDir = testpaths::Built("");
  paths.outDir = testpaths::Scratch();
  modhost::ScenarioParser parser("bad.json", paths);
  try {
    parser.Parse(text);
  } catch (const modhost::UsageError& e) {
    return e.what();
  }
  return "";
}

TEST(ScenarioParser, FaultsNameTheirLine) {
  struct Case {
    std::string text;
    std::string expected;  // the start of the message, with the line
  };
  const std::string head = "{\n  \"seconds\": 2,\n";  // lines 1 and 2
  const std::string sifter =
      "  \"instances\": {\n"                          // line 3
      "    \"g\": {\"module\": \"Sifter.sep\",\n"     // line 4
      "            \"set\": {\"Off/On\": \"on\"}}\n"  // line 5
      "  },\n";                                       // line 6
  const std::string write = "  \"write\": [{\"file\": \"x.wav\", \"channels\": [\"g:Output\"]}]\n}\n";
  const std::vector<Case> cases = {
      {head + "  \"rate\": 44100\n  \"block\": 64\n}\n", "bad.json:4: malformed JSON"},
      {head + "  // a comment\n  \"rat\": 44100,\n" + write, "bad.json:4: unknown key 'rat'"},
      {head + "  \"instances\": {\n    \"g\": {\"module\": \"Sifter.sep\",\n"
              "            \"set\": {\"Gain\": \"on\"}}\n  },\n" + write,
       "bad.json:5: Sifter has no pin 'Gain'"},
      {head + sifter + "  \"changes\": [\n    {\"at\": 0.5, \"set\": {\"Envelope Type\": \"Square\"}}\n  ],\n" +
           write,
       "bad.json:8: pin 'Envelope Type' has no item 'Square'; valid: None, Sine, Rectified Sine, Triangle"},
      {head + sifter + "  \"changes\": [\n    {\"at\": 3, \"set\": {\"Pitch\": \"6V\"}}\n  ],\n" + write,
       "bad.json:8: time 3 s lies past the end"},
      {head + "  \"instances\": {\"g\": {\"module\": \"Nothing.sep\"}},\n" + write,
       "bad.json:3: cannot open module file"},
      {head + "  \"signals\": {\"in\": {\"file\": \"missing.wav\"}},\n" + write,
       "bad.json:3: cannot read sound file"},
      {head + "  \"signals\": {\"in\": {\"type\": \"triangle\"}},\n" + write,
       "bad.json:3: unknown signal type 'triangle'"},
      {head + sifter + "  \"write\": [{\"file\": \"x.wav\",\n      \"channels\": [\"g:Output#2\"]}]\n}\n",
       "bad.json:8: pin 'Output#2'"},
      {head + sifter + "  \"write\": [{\"file\": \"x.mp9\", \"channels\": [\"g:Output\"]}]\n}\n",
       "bad.json:7: cannot tell which kind of sound file"},
      {"{\n  \"write\": []\n}\n", "bad.json:1: the scenario needs \"seconds\""},
      {head + "  \"instances\": {\"g\": {\"module\": \"Sifter.sep\", \"outputs\": 1e10}},\n" + write,
       "bad.json:3: at most 64 output copies"},
      {head + sifter + "  \"write\": [{\"file\": \"x.wav\", \"channels\": [\"g:Output\"]},\n"
                       "            {\"file\": \"./x.wav\", \"channels\": [\"g:Output\"]}]\n}\n",
       "bad.json:8: './x.wav' is written by an earlier entry already"},
      // Deep enough to exhaust the stack of a recursive reader.
      {head + "  \"description\":\n" + std::string(1000000, '[') + std::string(1000000, ']') + ",\n" + write,
       "bad.json:4: nested more than 100 levels deep"},
  };
  for (const Case& c : cases) {
    const std::string message = ParseError(c.text);
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << "expected: " << c.expected << "\n got: " << message
                                                 << "\n in:\n" << c.text;
  }
}

}  // namespace
