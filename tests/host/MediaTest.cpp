// The PNG writer and the waveform picture, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PngWriter.h"
#include "TestPaths.h"
#include "Waveform.h"

namespace {

using modhost::PngWriter;

// A PNG file as libpng reads it back: RGB, three bytes per pixel.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* At(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << path << ": " << image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGB;
  p.width = static_cast<int32_t>(image.width);
  p.height = static_cast<int32_t>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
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
    const int32_t w = 701;
    const int32_t h = 37;
    std::vector<PngWriter::Colour> palette;
    for (size_t c = 0; c < colours; ++c) {
      palette.push_back(
          {static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 7)});
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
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
  EXPECT_FALSE(PngWriter::Write(testpaths::Scratch() + "/no/such/folder/x.png", 1, 1, {{0, 0, 0}}, {0}));
}

TEST(Waveform, ThePeaksAreDrawnWhereTheAudioPeaks) {
  // 800 columns of 10 frames. Channel 0: silence but for columns 200 to 209,
  // which swing between +0.8 and -0.2; channel 1: silence but for column 600,
  // one frame at -1.5 (beyond full scale, drawn at the lane's lower edge).
  constexpr int32_t kColumns = modhost::Waveform::kWidth;
  constexpr int64_t kFrames = kColumns * 10;
  std::vector<float> audio(static_cast<size_t>(kFrames) * 2, 0.0f);
  for (int64_t f = 2000; f < 2100; ++f) audio[static_cast<size_t>(f) * 2] = f % 2 == 0 ? 0.8f : -0.2f;
  audio[6005 * 2 + 1] = -1.5f;
  modhost::Waveform waveform(2, kFrames);
  waveform.Add(audio.data(), 4000);  // in two pieces, as blocks come
  waveform.Add(audio.data() + 8000, kFrames - 4000);
  const std::string path = testpaths::Scratch() + "/peaks.waveform.png";
  ASSERT_TRUE(waveform.WritePng(path));
  const Picture p = ReadPng(path);
  // Two lanes of 100 rows with one row between them; full scale reaches
  // 49 rows from a lane's centre.
  ASSERT_EQ(p.width, kColumns);
  ASSERT_EQ(p.height, 201);
  const uint8_t background[3] = {248, 248, 246};
  const uint8_t axis[3] = {176, 176, 176};
  // Per lane and column, the highest and lowest rows drawn in the wave's colours.
  auto drawn = [&](int32_t top, int32_t x, int32_t& first, int32_t& last) {
    first = -1;
    last = -1;
    for (int32_t y = top; y < top + 100; ++y) {
      if (std::memcmp(p.At(x, y), background, 3) == 0 || std::memcmp(p.At(x, y), axis, 3) == 0) continue;
      if (first < 0) first = y;
      last = y;
    }
  };
  for (int32_t x = 0; x < kColumns; ++x) {
    int32_t first;
    int32_t last;
    drawn(0, x, first, last);
    if (x >= 200 && x < 210) {
      // +0.8 is 39 rows above the centre (row 50); the RMS, 0.583, 29 below.
      EXPECT_EQ(first, 50 - 39) << x;
      EXPECT_EQ(last, 50 + 29) << x;
    } else {
      // Silence is drawn as the centre row alone.
      EXPECT_EQ(first, 50) << "lane 0, column " << x;
      EXPECT_EQ(last, 50) << "lane 0, column " << x;
    }
    drawn(101, x, first, last);
    // Column 600: the RMS of one -1.5 among ten frames reaches above the
    // centre (row 151), the peak clips to the lane's lower edge.
    const int32_t rmsRows = static_cast<int32_t>(std::lround(std::sqrt(1.5 * 1.5 / 10) * 49));
    EXPECT_EQ(first, x == 600 ? 151 - rmsRows : 151) << "lane 1, column " << x;
    EXPECT_EQ(last, x == 600 ? 151 + 49 : 151) << "lane 1, column " << x;
    EXPECT_EQ(std::memcmp(p.At(x, 100), axis, 3), 0) << "the line between the lanes, column " << x;
  }
}

}  // namespace
