/*
 * Builds sample files in memory byte by byte and pairs them with the result a reader must give for
 * them. Data goes from the inside out: Fmt, Smpl and Samples make chunk bodies, Chunk or Declared
 * puts an id and size before a body, and Riff joins the chunks under the file header. Sizes follow
 * from the body except in Declared, where the caller states them, so a file can claim more than it
 * holds. ReadCases nests these calls into its table, and a few cases then patch single bytes of a
 * finished vector. Save and Load carry such vectors to and from disk, and the functions share no
 * state.
 */
#include "WavefileBytes.h"

#include <cstdio>

namespace wavebytes {

// Low byte first through shifts, so the result does not depend on the byte order of the machine:
// 44100 (0xAC44) becomes 44 AC.
void Put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// The low half goes first, which with Put16 gives four little-endian bytes: 0x80000000 becomes 00
// 00 00 80.
void Put32(Bytes& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

// Takes exactly four characters and never looks for a terminator, so a short id needs its padding
// space, as in "fmt ".
void PutId(Bytes& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

// Joins the parts as they are, with no padding between them; an odd-sized part shifts everything
// after it, which the odd data case uses to add a single stray byte.
Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The fields are written as given, without checking that they agree, so callers can state a wrong
// block size or an unsupported depth. With extra = 3 the body is 19 bytes: 16 standard ones, a
// cbSize of 1 and one filler byte.
Bytes Fmt(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bitsPerSample,
          uint32_t extra) {
  Bytes body;
  Put16(body, formatTag);
  Put16(body, channels);
  Put32(body, rate);
  // Bytes per second, in unsigned 32-bit arithmetic. The largest product used below, 44100 x 65535
  // = 2890093500, still fits.
  Put32(body, rate * blockAlign);
  Put16(body, blockAlign);
  Put16(body, bitsPerSample);
  // cbSize (extra - 2) first, then bytes that must never be taken for anything.
  if (extra >= 2) Put16(body, static_cast<uint16_t>(extra - 2));
  while (body.size() < 16 + extra) body.push_back(0xA5);
  return body;
}

// For stereo this gives a block of 4 bytes and 176400 bytes per second; extra stays 0, so the body
// is exactly 16 bytes.
Bytes Pcm16(uint16_t channels) { return Fmt(1, channels, 44100, static_cast<uint16_t>(2 * channels), 16); }

// Nine words make the 36-byte header, and each loop adds 24 bytes. With one loop its start is at
// byte 44, its end at byte 48 and the first data word at byte 60, so one loop and one word give 64
// bytes.
Bytes Smpl(const std::vector<Loop>& loops, const std::vector<uint32_t>& data) {
  Bytes body;
  Put32(body, 0);      // manufacturer
  Put32(body, 0);      // product
  // In nanoseconds: 1000000000 / 44100 = 22675.7, cut to a whole number. It is fixed and does not
  // follow the rate given to Fmt.
  Put32(body, 22675);  // sample period at 44100 Hz
  Put32(body, 60);     // MIDI unity note
  Put32(body, 0);      // pitch fraction
  Put32(body, 0);      // SMPTE format
  Put32(body, 0);      // SMPTE offset
  Put32(body, static_cast<uint32_t>(loops.size()));
  // Counted in bytes, not words. This field sits at byte 32 of the body, the place ReadCases
  // patches to deny the data that follows.
  Put32(body, static_cast<uint32_t>(4 * data.size()));
  for (std::size_t i = 0; i < loops.size(); ++i) {
    Put32(body, static_cast<uint32_t>(i));  // cue point id
    Put32(body, loops[i].type);
    Put32(body, loops[i].start);
    Put32(body, loops[i].end);
    Put32(body, 0);  // fraction
    Put32(body, 0);  // play count
  }
  for (uint32_t word : data) Put32(body, word);
  return body;
}

Bytes Samples(const std::vector<int16_t>& samples) {
  Bytes body;
  // The cast keeps the bit pattern of negative values: -7 becomes 0xFFF9, written F9 FF.
  for (int16_t s : samples) Put16(body, static_cast<uint16_t>(s));
  return body;
}

// The size always matches the body, and the pad byte is left out of it: five bytes of body give a
// size of 5 and a chunk of 14 bytes. The pad is nonzero, so a reader that fails to skip it
// misreads the next id.
Bytes Chunk(const char* id, const Bytes& body) {
  Bytes out = Declared(id, static_cast<uint32_t>(body.size()), body);
  if (body.size() % 2 != 0) out.push_back(0xEE);
  return out;
}

// Neither compares the size with the body nor pads an odd one, so the caller decides both. Size
// 400 with 20 bytes of samples is a data chunk cut off by the end of the file.
Bytes Declared(const char* id, uint32_t size, const Bytes& body) {
  Bytes out;
  PutId(out, id);
  Put32(out, size);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Riff(const std::vector<Bytes>& chunks, const char* form) {
  const Bytes body = Concat(chunks);
  Bytes out;
  PutId(out, "RIFF");
  // The 4 counts the form id, which belongs to the RIFF body. A file without chunks is 12 bytes
  // long and states 4.
  Put32(out, static_cast<uint32_t>(body.size() + 4));
  PutId(out, form);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The bytes from at to at + 3 must exist. The top byte is widened before its shift because 255 <<
// 24 does not fit in an int; the lower shifts do fit.
uint32_t Word32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// The bytes at and at + 1 must exist. The cast brings the sign back: FF FF reads as -1.
int16_t Word16(const Bytes& bytes, std::size_t at) {
  return static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

bool Save(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // An empty vector may have a null data pointer, so fwrite is skipped; the file has still been
  // created, with no bytes.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a failed write. Its
  // result counts too, since buffered bytes may only reach the disk here.
  return std::fclose(file) == 0 && written;
}

// An empty file and one that cannot be opened both give an empty vector, so a caller cannot tell
// them apart.
Bytes Load(const std::string& path) {
  Bytes bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
  std::fclose(file);
  return bytes;
}

namespace {

// Puts left before right in each frame, the order of stereo WAVE data. The length comes from left,
// so right must hold at least as many samples.
std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  std::vector<int16_t> out;
  for (std::size_t k = 0; k < left.size(); ++k) {
    out.push_back(left[k]);
    out.push_back(right[k]);
  }
  return out;
}

std::vector<int16_t> Ramp(int count, int16_t first, int16_t step) {
  std::vector<int16_t> out;
  // Computed as int and then narrowed, so the last value must fit 16 bits: Ramp(9, 3, 1001) ends
  // at 3 + 8 x 1001 = 8011.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<int16_t>(first + i * step));
  return out;
}

// n must not exceed the size of v. It gives the frames expected when a read stops at maxFrames.
std::vector<int16_t> Front(const std::vector<int16_t>& v, std::size_t n) {
  return std::vector<int16_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::vector<ReadCase> ReadCases() {
  // Both channels include the 16-bit extremes, at different frames, so swapped channels or a wrong
  // scale show up.
  const std::vector<int16_t> l = {0, 1000, -1000, 32767, -32768};
  const std::vector<int16_t> r = {5, -5, 32767, -32768, 123};
  const Bytes stereoData = Chunk("data", Samples(Interleave(l, r)));
  const std::vector<int16_t> m = {-7, 300, 12000};
  const Bytes monoData = Chunk("data", Samples(m));
  const Bytes fmt2 = Chunk("fmt ", Pcm16(2));
  const Bytes fmt1 = Chunk("fmt ", Pcm16(1));
  const Bytes odd5 = {'a', 'b', 'c', 'd', 'e'};
  // Parentheses matter: this is 16 bytes of 0x55, while braces would make a vector of the two
  // bytes 16 and 0x55.
  const Bytes noise = Bytes(16, 0x55);

  // This module's own "smpl" body with a sampler data size of 0: the four
  // bytes after the loop are not its start point.
  Bytes smplNoData = Smpl({{0, 11, 22}}, {9});
  // Clears the low byte of the size 4, whose other bytes are already 0. The word 9 stays in the
  // body, yet the expected start point is 0.
  smplNoData[32] = 0;
  Bytes riffSizeZero = Riff({fmt2, stereoData});
  // Bytes 4 to 7 hold the RIFF size; the samples are still expected, so a reader must not rely on
  // it.
  riffSizeZero[4] = 0;
  riffSizeZero[5] = 0;
  riffSizeZero[6] = 0;
  riffSizeZero[7] = 0;
  Bytes rifx = Riff({fmt2, stereoData});
  rifx[3] = 'X';
  // Skips the 8-byte chunk header and drops the last two bytes of the body, which are the bits per
  // sample.
  const Bytes fmt14(fmt2.begin() + 8, fmt2.begin() + 8 + 14);
  const Bytes extensible = Fmt(0xFFFE, 2, 44100, 4, 16, 24);

  // Longer than the maxFrames of the cases that cut them: at 4 frames the left channel must be
  // -500, -389, -278, -167.
  const std::vector<int16_t> ten = Ramp(10, -500, 111);
  const std::vector<int16_t> tenR = Ramp(10, 900, -37);
  const std::vector<int16_t> nine = Ramp(9, 3, 1001);

  // Each row gives name, file, maxFrames, result, left, right, loop start, loop end and start
  // point. Rows are grouped by result: Ok, BadFormat, NotWave, NoData. Mono files expect the same
  // samples on both sides, and failures expect no frames and zeros. The start point is the first
  // sampler data word after a single loop: own_layout has loop 1 to 3 and word 2, so it expects 1,
  // 3, 2. With two loops the first one counts and the start point is 0.
  std::vector<ReadCase> cases = {
      {"minimal_stereo", Riff({fmt2, stereoData}), 16, WaveResult::Ok, l, r, 0, 0, 0},
      {"own_layout", Riff({fmt2, Chunk("smpl", Smpl({{0, 1, 3}}, {2})), stereoData}), 16, WaveResult::Ok, l,
       r, 1, 3, 2},
      {"smpl_after_data", Riff({fmt2, stereoData, Chunk("smpl", Smpl({{1, 2, 4}}, {3}))}), 16, WaveResult::Ok,
       l, r, 2, 4, 3},
      {"smpl_before_fmt", Riff({Chunk("smpl", Smpl({{0, 1, 2}}, {4})), fmt2, stereoData}), 16, WaveResult::Ok,
       l, r, 1, 2, 4},
      {"unknown_chunks_odd_sizes",
       Riff({Chunk("LIST", odd5), fmt1, Chunk("JUNK", {1, 2, 3}), Chunk("fact", {3, 0, 0, 0}), monoData,
             Chunk("cue ", {9, 9, 9, 9, 9, 9, 9}), Chunk("smpl", Smpl({{0, 1, 2}}, {1}))}),
       16, WaveResult::Ok, m, m, 1, 2, 1},
      {"odd_data_size",
       Riff({fmt1, Chunk("data", Concat({Samples(m), {0x7F}})), Chunk("smpl", Smpl({{0, 0, 2}}, {1}))}), 16,
       WaveResult::Ok, m, m, 0, 2, 1},
      {"two_loops", Riff({fmt2, Chunk("smpl", Smpl({{0, 10, 20}, {1, 30, 40}}, {7})), stereoData}), 16,
       WaveResult::Ok, l, r, 10, 20, 0},
      {"smpl_60_bytes_before_data", Riff({fmt2, Chunk("smpl", Smpl({{0, 1, 2}}, {})), stereoData}), 16,
       WaveResult::Ok, l, r, 1, 2, 0},
      {"smpl_60_bytes_last", Riff({fmt2, stereoData, Chunk("smpl", Smpl({{0, 1, 2}}, {}))}), 16,
       WaveResult::Ok, l, r, 1, 2, 0},
      {"smpl_without_loops", Riff({fmt2, Chunk("smpl", Smpl({}, {})), stereoData}), 16, WaveResult::Ok, l, r,
       0, 0, 0},
      {"smpl_without_sampler_data", Riff({fmt2, Chunk("smpl", smplNoData), stereoData}), 16, WaveResult::Ok,
       l, r, 11, 22, 0},
      {"smpl_cut_off_by_end_of_file", Riff({fmt2, stereoData, Declared("smpl", 64, Bytes(20, 0x11))}), 16,
       WaveResult::Ok, l, r, 0, 0, 0},
      {"no_smpl", Riff({fmt1, monoData}), 16, WaveResult::Ok, m, m, 0, 0, 0},
      {"fmt_18_bytes", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16, 2)), stereoData}), 16, WaveResult::Ok, l,
       r, 0, 0, 0},
      {"fmt_40_bytes", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 4, 16, 24)), stereoData}), 16, WaveResult::Ok, l,
       r, 0, 0, 0},
      {"fmt_19_bytes_padded", Riff({Chunk("fmt ", Fmt(1, 1, 44100, 2, 16, 3)), monoData}), 16, WaveResult::Ok,
       m, m, 0, 0, 0},
      {"data_cut_off", Riff({fmt2, Declared("data", 400, Samples(Interleave(l, r)))}), 16, WaveResult::Ok, l,
       r, 0, 0, 0},
      {"data_open_length", Riff({fmt2, Declared("data", 0xFFFFFFFF, Samples(Interleave(l, r)))}), 16,
       WaveResult::Ok, l, r, 0, 0, 0},
      {"data_size_2_pow_31", Riff({fmt1, Declared("data", 0x80000000, Samples(m))}), 16, WaveResult::Ok, m, m,
       0, 0, 0},
      {"data_open_length_cut_at_max_frames",
       Riff({fmt2, Declared("data", 0xFFFFFFFF, Samples(Interleave(l, r)))}), 3, WaveResult::Ok, Front(l, 3),
       Front(r, 3), 0, 0, 0},
      {"chunks_after_data_not_converted",
       Riff({fmt2, stereoData, Chunk("LIST", noise), Chunk("JUNK", noise)}), 64, WaveResult::Ok, l, r, 0, 0,
       0},
      {"extreme_samples_mono",
       Riff({fmt1, Chunk("data", Samples({-32768, 32767, 0, 1, -1}))}),
       8,
       WaveResult::Ok,
       {-32768, 32767, 0, 1, -1},
       {-32768, 32767, 0, 1, -1},
       0,
       0,
       0},
      {"max_frames_cut_stereo", Riff({fmt2, Chunk("data", Samples(Interleave(ten, tenR)))}), 4,
       WaveResult::Ok, Front(ten, 4), Front(tenR, 4), 0, 0, 0},
      {"max_frames_cut_mono", Riff({fmt1, Chunk("data", Samples(nine))}), 5, WaveResult::Ok, Front(nine, 5),
       Front(nine, 5), 0, 0, 0},
      {"max_frames_exact", Riff({fmt1, Chunk("data", Samples(nine))}), 9, WaveResult::Ok, nine, nine, 0, 0,
       0},
      {"block_align_too_small", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 2, 16)), stereoData}), 16,
       WaveResult::Ok, l, r, 0, 0, 0},
      {"block_align_zero", Riff({Chunk("fmt ", Fmt(1, 1, 44100, 0, 16)), monoData}), 16, WaveResult::Ok, m, m,
       0, 0, 0},
      {"block_align_huge", Riff({Chunk("fmt ", Fmt(1, 2, 44100, 65535, 16)), stereoData}), 3, WaveResult::Ok,
       Front(l, 3), Front(r, 3), 0, 0, 0},
      {"second_fmt_ignored", Riff({fmt1, Chunk("fmt ", Fmt(1, 3, 44100, 6, 16)), monoData}), 16,
       WaveResult::Ok, m, m, 0, 0, 0},
      {"riff_size_zero", riffSizeZero, 16, WaveResult::Ok, l, r, 0, 0, 0},
      {"header_cut_off_after_data", Concat({Riff({fmt2, stereoData}), {'s', 'm', 'p'}}), 16, WaveResult::Ok,
       l, r, 0, 0, 0},
      {"data_empty",
       Riff({fmt2, Chunk("data", {}), Chunk("smpl", Smpl({{0, 5, 6}}, {7}))}),
       16,
       WaveResult::Ok,
       {},
       {},
       5,
       6,
       7},

      {"bits_8",
       Riff({Chunk("fmt ", Fmt(1, 1, 44100, 1, 8)), monoData}),
       16,
       WaveResult::BadFormat,
       {},
       {},
       0,
       0,
       0},
      {"bits_24",
       Riff({Chunk("fmt ", Fmt(1, 2, 44100, 6, 24)), stereoData}),
       16,
       WaveResult::BadFormat,
       {},
       {},
       0,
       0,
       0},
      {"float_32",
       Riff({Chunk("fmt ", Fmt(3, 2, 44100, 8, 32)), stereoData}),
       16,
       WaveResult::BadFormat,
       {},
       {},
       0,
       0,
       0},
      {"extensible",
       Riff({Chunk("fmt ", extensible), stereoData}),
       16,
       WaveResult::BadFormat,
       {},
       {},
       0,
       0,
       0},
      {"three_channels",
       Riff({Chunk("fmt ", Fmt(1, 3, 44100, 6, 16)), stereoData}),
       16,
       WaveResult::BadFormat,
       {},
       {},
       0,
       0,
       0},
      {"zero_channels",
       Riff({Chunk("fmt ", Fmt(1, 0, 44100, 0, 16)), stereoData}),
       16,
       WaveResult::BadFormat,
       {},
       {},
       0,
       0,
       0},
      {"fmt_14_bytes", Riff({Chunk("fmt ", fmt14), stereoData}), 16, WaveResult::BadFormat, {}, {}, 0, 0, 0},

      {"rifx", rifx, 16, WaveResult::NotWave, {}, {}, 0, 0, 0},
      {"form_avi", Riff({fmt2, stereoData}, "AVI "), 16, WaveResult::NotWave, {}, {}, 0, 0, 0},
      {"form_lower_case", Riff({fmt2, stereoData}, "wave"), 16, WaveResult::NotWave, {}, {}, 0, 0, 0},
      {"empty_file", {}, 16, WaveResult::NotWave, {}, {}, 0, 0, 0},
      {"riff_cut_off", {'R', 'I', 'F', 'F', 1, 0}, 16, WaveResult::NotWave, {}, {}, 0, 0, 0},

      {"data_before_fmt", Riff({stereoData, fmt2}), 16, WaveResult::NoData, {}, {}, 0, 0, 0},
      {"fmt_only",
       Riff({fmt2, Chunk("smpl", Smpl({{0, 1, 2}}, {3}))}),
       16,
       WaveResult::NoData,
       {},
       {},
       0,
       0,
       0},
      {"no_chunks", Riff({}), 16, WaveResult::NoData, {}, {}, 0, 0, 0},
      {"data_id_upper_case",
       Riff({fmt2, Chunk("DATA", Samples(Interleave(l, r)))}),
       16,
       WaveResult::NoData,
       {},
       {},
       0,
       0,
       0},
      {"fmt_cut_off", Riff({Declared("fmt ", 16, Bytes(8, 1))}), 16, WaveResult::NoData, {}, {}, 0, 0, 0},
  };
  return cases;
}

}  // namespace wavebytes
