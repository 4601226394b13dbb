// The bit rate of MPEG audio files from their first bytes: an ID3v2 tag is
// skipped, the first frame header names the rate, and a "Xing" or "VBRI"
// header marks a variable rate, which is then the file's average. Pure code
// over a reader, so that hostile headers can be fed to it directly.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to n bytes at offset into buffer; the count read.
using vxReadAtFn = size_t (*)(void* context, int64_t offset, uint8_t* buffer, size_t n);

struct vxBitRateScan {
  int64_t audio_start;   // after the ID3v2 tag; 0 without one
  int64_t audio_length;  // the file's bytes from the audio start
  int bit_rate;          // kbit/s of the first frame header; 0 when none
  int variable;          // 1 when a "Xing" or "VBRI" header was found
};

// The length of an ID3v2 tag at the start of data (header, body and footer),
// or 0 when data does not begin with one.
int64_t id3v2_length(const uint8_t* data, size_t n);
// The bit rate in kbit/s of a 32-bit MPEG audio frame header; 0 when the
// word is no header of MPEG-1 or MPEG-2 layers I to III, or its index is 0
// (free format) or 15.
int mpeg_header_bit_rate(uint32_t header);
// Scans a file of file_size bytes read through read.
void scan_bit_rate(vxReadAtFn read, void* context, int64_t file_size, vxBitRateScan* out);
// The bit rate to report: the average over the audio when the rate is
// variable (frames at rate frames a second), else the frame header's.
int reported_bit_rate(const vxBitRateScan& scan, int64_t frames, int rate);
