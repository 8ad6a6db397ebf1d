// The PNG writer and the waveform picture read back with libpng, and
// scenario faults reported with their line.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "ScenarioParser.h"
#include "TestPaths.h"
#include "UsageError.h"

namespace {

using modhost::PngWriter;

// A PNG file as libpng reads it back: RGB, three bytes per pixel.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  // Rows follow one another without padding, so the size is width * height * 3.
  std::vector<uint8_t> rgb;

  // The pixel must lie inside the picture, as nothing checks it. The cast comes first so that the
  // product is formed in size_t. In a picture 701 wide, pixel (2, 1) starts at byte (701 + 2) * 3
  // = 2109.
  const uint8_t* At(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A failure is recorded with ADD_FAILURE because the ASSERT macros cannot be used in a function
// that returns a value. The caller goes on with the picture it gets, which is 0 by 0 when the
// header could not be read.
Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return p;
  }
  // This must stand between the two read calls: the first fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the second go by the format set here. RGB makes libpng turn palette indices
  // into colours.
  image.format = PNG_FORMAT_RGB;
  p.width = static_cast<int32_t>(image.width);
  p.height = static_cast<int32_t>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, as At expects.
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
  }
  png_image_free(&image);
  return p;
}

TEST(PngWriter, ThePixelsReadBackAsTheirPaletteColours) {
  // Palettes of 2, 4, 16 and 256 colours (1, 2, 4 and 8 bits a pixel), odd
  // widths so that rows end inside a byte.
  for (const size_t colours : {2u, 4u, 16u, 256u}) {
    // At 1, 2 and 4 bits a pixel a row of 701 takes 87 bytes and 5 bits, 175 bytes and 2 bits, and
    // 350 bytes and 4 bits.
    const int32_t w = 701;
    const int32_t h = 37;
    std::vector<PngWriter::Colour> palette;
    for (size_t c = 0; c < colours; ++c) {
      // The first component equals the index, so no two entries share a colour and a wrong index
      // always shows. The third wraps at 256: index 200 gives 200, 55, 120.
      palette.push_back({static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 7)});
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    // The step of 7 shares no factor with the palette sizes, so every index occurs in each row.
    // With 16 colours row 0 runs 0, 7, 14, 5 and row 1 starts at 12.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / w) % colours);
    const std::string path = testpaths::Scratch() + "/palette-" + std::to_string(colours) + ".png";
    ASSERT_TRUE(PngWriter::Write(path, w, h, palette, pixels));
    const Picture p = ReadPng(path);
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const PngWriter::Colour& want = palette[pixels[static_cast<size_t>(y) * w + x]];
        ASSERT_EQ(std::memcmp(p.At(x, y), want.data(), 3), 0) << colours << " colours at " << x << "," << y;
      }
    }
  }
  // A path that cannot be opened is reported by the return value, not by an exception.
  EXPECT_FALSE(PngWriter::Write(testpaths::Scratch() + "/no/such/folder/x.png", 1, 1, {{0, 0, 0}}, {0}));
}

// The text goes straight to the parser, and bad.json is only the name its messages carry. An
// accepted text gives an empty string, which matches no expected start; an exception of another
// type leaves the function and fails the test.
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
    // Searching backwards from position 0 can match at the start only, so this is a prefix test
    // and the rest of the message is free.
    EXPECT_EQ(message.rfind(c.expected, 0), 0u) << "expected: " << c.expected << "\n got: " << message
                                                 << "\n in:\n" << c.text;
  }
}

}  // namespace
