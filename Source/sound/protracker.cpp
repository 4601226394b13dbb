// The Protracker replayer (see protracker.h).
#include "sound/protracker.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/byteorder.h"

namespace {

// Columns in a row of kPeriods, and so the highest note number plus one; note_column and the
// arpeggio both stop at kNotes - 1.
constexpr int kNotes = 36;
// The ends of finetune row 0. Per-tick slides and vibrato are held to this range, while plain
// notes are not: finetune rows 8-15 begin above 856 and rows 2-7 end below 113.
constexpr int kMinPeriod = 113;
constexpr int kMaxPeriod = 856;
// Numerator of the step in set_sound_period: the larger the period, the smaller the step and the
// lower the pitch.
constexpr int64_t kStepConstant = 1172874197;
// The file offsets fit together: 31 sample headers of 30 bytes starting at 20 end at 20 + 930 =
// 950, where the song length byte stands.
constexpr int kSampleHeaderOffset = 20;
constexpr int kSampleHeaderSize = 30;
constexpr int kSongLengthOffset = 950;
constexpr int kOrderOffset = 952;
// Internal samples mixed at a time into the scratch sums.
constexpr int kSpan = 1024;

// Rows 0-7 are finetunes 0 to 7, rows 8-15 finetunes -8 to -1; columns C-1
// to B-3.
const int16_t kPeriods[16][kNotes] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Covers half a wave. wave_value indexes it with the low five bits of a 0-63 position and negates
// the second half.
const uint8_t kVibrato[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                              255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// Added to a channel's funk_accumulator once per row, indexed by the high nibble of
// glissando_funk. Entry 0 is not reached, because funk() returns early for values below 16.
const uint8_t kFunk[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The note column of a period: 856 is column 0, the others are looked up in
// row 0; a period that is not there counts as the last column.
int note_column(int period) {
  // Expects the raw period of a pattern cell, as only row 0 is searched; a finetuned period would
  // mostly miss and end up in the last column.
  if (period == kPeriods[0][0]) return 0;
  for (int c = 1; c < kNotes; ++c)
    if (kPeriods[0][c] == period) return c;
  return kNotes - 1;
}

// Translates a cell's period to the same column of another finetune row: 428 is column 12, so with
// finetune 1 it becomes 425. The mask keeps the row index inside the table.
int note_period(int period, int finetune) { return kPeriods[finetune & 15][note_column(period)]; }

// The first entry of the finetune's row that is not above the period.
int glissando_period(int period, int finetune) {
  // Periods fall from left to right, so the first entry not above the period is the closest note
  // at or above its pitch. With finetune 0, 430 passes 453 and stops at 428.
  const int16_t* row = kPeriods[finetune & 15];
  for (int c = 0; c < kNotes; ++c)
    if (row[c] <= period) return row[c];
  return row[kNotes - 1];
}

// Changes only what is heard. base_period and out_period are left alone, which lets arpeggio and
// glissando bend the sound without disturbing the value that slides continue from.
void set_sound_period(vxProtrackerModule* m, vxPtChannel& ch, int period) {
  ch.sound_period = period;
  // A period that fine slides pushed to 0 or below sounds as silence rather
  // than playing the sample backwards.
  int64_t divisor = int64_t(period) * m->internal_rate / 50;
  // With period 428 and an internal rate of 96000 the divisor is 428 * 96000 / 50 = 821760, and
  // the step is 1427 in units of the fixed-point position. A step of 0 holds the voice on one
  // sample value.
  ch.step = period > 0 && divisor > 0 ? kStepConstant / divisor : 0;
}

// The header gives loop lengths in words, and a length of one word (two samples) or none means the
// sample does not loop. Both sides of the comparison are fixed point.
bool has_loop(const vxPtSample& s) { return s.loop_length > (int64_t(2) << PT_FRACTION_BITS); }

// Brings a position back into the channel's sample: into the loop for a
// looping sample, silence for a position at or past the end of another.
// Every change of sample or position goes through here, so the mixer never
// reads outside the sample.
void fit_position(vxProtrackerModule* m, vxPtChannel& ch) {
  // A negative position marks a silent channel and must stay negative, or the channel would start
  // to sound.
  if (ch.position < 0) return;
  const vxPtSample& s = m->samples[ch.sample];
  if (has_loop(s)) {
    // Keeps the overshoot instead of restarting the loop: with a loop from 100 to 150, position
    // 260 becomes 100 + 160 % 50 = 110. A position before the loop start is left as it is, since
    // the lead-in is still to be played.
    if (ch.position >= s.loop_end) ch.position = s.loop_start + (ch.position - s.loop_start) % s.loop_length;
  } else if (ch.position >= s.length) {
    ch.position = -1;
  }
}

// Value of a vibrato or tremolo wave at position p, 0 to 63. Only the low two bits of the waveform
// count. Waveforms 1 and 3 are a ramp that climbs from 0 to 248, drops to -256 at p = 32 and
// climbs back to -8.
int wave_value(int waveform, int p) {
  int value;
  switch (waveform & 3) {
    case 0: value = kVibrato[p & 31]; break;
    case 2: value = 255; break;
    default: return p > 31 ? p * 8 - 512 : p * 8;
  }
  return p > 31 ? -value : value;
}

// Starts a sample from its beginning. A number outside 1-31 changes nothing, which also covers a
// note on a channel that has had no sample number yet. keep_volume is for notes without a sample
// number, which keep the channel's current volume.
void take_sample(vxProtrackerModule* m, vxPtChannel& ch, int number, bool keep_volume) {
  if (number < 1 || number > 31) return;
  const vxPtSample& s = m->samples[number];
  ch.sample = number;
  // A sample waiting for the loop end must not replace the one started here.
  ch.pending_sample = 0;
  // Volumes run from 0 to 63 in this player, so a header value of 64 plays as 63.
  if (!keep_volume) ch.volume = s.volume > 63 ? 63 : s.volume;
  ch.finetune = s.finetune;
  ch.position = 0;
}

// Runs once per row for each channel and inverts one byte of the sample's loop whenever the
// accumulator reaches a multiple of 8. Speed nibble 1 adds 5 per row and so acts on every eighth
// row (40); nibble 15 adds 128 and acts on every row.
void funk(vxProtrackerModule* m, vxPtChannel& ch) {
  // The field is shared by two effects: E3y stores 0-15 in it and EFy stores y * 16, so each
  // overwrites the other and values below 16 mean that no funk speed is set.
  if (ch.glissando_funk < 16) return;
  ch.funk_accumulator += kFunk[(ch.glissando_funk / 16) & 15];
  if (ch.funk_accumulator % 8 != 0) return;
  ch.funk_accumulator = 0;
  vxPtSample& s = m->samples[ch.sample];
  int64_t loop_samples = s.loop_length >> PT_FRACTION_BITS;
  // The offset stays below the loop length, so the inverted byte lies inside
  // the loop (and the loop inside the sample and the file).
  if (++ch.funk_offset >= loop_samples) ch.funk_offset = 0;
  if (s.loop_start != 0 && s.data && loop_samples > 0) {
    int64_t index = (s.loop_start >> PT_FRACTION_BITS) + ch.funk_offset;
    // The sample data is the caller's file buffer itself, so the buffer must be writable, and the
    // inverted bytes stay inverted after protracker_reset.
    uint8_t* byte = reinterpret_cast<uint8_t*>(s.data) + index;
    if (byte >= m->file && byte < m->file + m->file_size) *byte = uint8_t(~*byte);
  }
  // The remembered 9xx offset and the playing position both move on by the new loop offset, so the
  // position has to be fitted into the sample again.
  int64_t advance = int64_t(ch.funk_offset) << PT_FRACTION_BITS;
  ch.sample_offset += advance;
  if (ch.position >= 0) {
    ch.position += advance;
    fit_position(m, ch);
  }
}

// Reads one row and applies it to the channels in order, then chooses the next row. Within a
// channel the steps build on each other: the sample sets the finetune, the finetune sets the
// period, and the effect may override both. For module-wide values such as speed, the last channel
// that sets one wins.
void process_row(vxProtrackerModule* m) {
  // Kept in a local because a Bxx on an earlier channel changes song_position while the rest of
  // this row is still being read.
  int position = m->song_position;
  int row = clamp(m->pattern_row, 0, PT_ROWS - 1);
  // The pattern number needs no check here: protracker_init counted patterns over the whole order
  // table, so each entry has its cells.
  const vxPtCell* cells = m->cells + (size_t(m->order[position]) * PT_ROWS + size_t(row)) * PT_CHANNELS;
  for (int c = 0; c < PT_CHANNELS; ++c) {
    const vxPtCell& cell = cells[c];
    vxPtChannel& ch = m->channels[c];
    // Has to be read before the reset below clears the previous row's vibrato speed.
    bool after_vibrato = ch.row_vibrato_speed != 0;
    // 1. What each row starts afresh.
    ch.row_volume = ch.volume;
    ch.row_vibrato_speed = ch.row_tremolo_speed = 0;
    // The effect memories (porta_speed, vibrato_speed, sample_offset and the like) are not
    // cleared, because a zero parameter reuses them. cut_countdown also stays, so a cut later than
    // the row's last tick falls in a following row.
    ch.volume_slide = ch.slide = ch.arpeggio = 0;
    ch.retrigger_countdown = ch.retrigger_interval = 0;
    ch.flags &= ~PTCF_TONE_PORTA;
    // 2.
    if (cell.sample) ch.last_sample = cell.sample;
    // 3. Note and sample selection.
    int effect = cell.effect;
    // Saved for the note delay EDy, which has to undo the restart that take_sample is about to
    // make.
    int64_t old_position = ch.position;
    int old_sample = ch.sample;
    if (cell.period) {
      // A note without a sample number restarts the last sample only with effects 0, C or F and no
      // vibrato on the row before; otherwise the new pitch applies to the sample already playing.
      if (cell.sample) take_sample(m, ch, cell.sample, false);
      else if (!after_vibrato && (effect == 0x0 || effect == 0xC || effect == 0xF))
        take_sample(m, ch, ch.last_sample, true);
    } else if (cell.sample >= 1 && cell.sample <= 31) {
      // A sample number without a note takes its volume at once, but the sound itself changes only
      // when the current loop reaches its end, in voice_at_limit.
      ch.pending_sample = cell.sample;
      int v = m->samples[cell.sample].volume;
      ch.volume = v > 63 ? 63 : v;
    }
    // Vibrato leaves the sounding period off centre. When the vibrato stops and no note sets a new
    // period, the pitch returns to base_period.
    if (after_vibrato && !cell.period && effect != 0x4 && effect != 0x6)
      set_sound_period(m, ch, ch.out_period = ch.base_period);
    // 4.
    if (cell.period) {
      ch.cell_period = cell.period;
      ch.vibrato_position = ch.tremolo_position = 0;
      // With tone portamento the note is not a new pitch but the target to slide to, which the
      // effect sets below.
      if (effect != 0x3 && effect != 0x5) {
        ch.base_period = ch.porta_target = ch.out_period = note_period(cell.period, ch.finetune);
        set_sound_period(m, ch, ch.out_period);
      }
    }
    // 5.
    funk(m, ch);
    // 6. The effect.
    int x = cell.param_hi, y = cell.param_lo, xx = cell.param;
    switch (effect) {
      case 0x0:
        if (xx) ch.arpeggio = xx;
        break;
      case 0x1:
        // A negative slide lowers the period and raises the pitch. The skip flag leaves out the
        // tick on which the row is read, so at speed 6 a slide is applied five times: 102 moves
        // the period by 10.
        ch.slide = -xx;
        ch.flags |= PTCF_SKIP_PERIOD;
        break;
      case 0x2:
        ch.slide = xx;
        ch.flags |= PTCF_SKIP_PERIOD;
        break;
      case 0x3:
      case 0x5:
        if (effect == 0x3 && xx) ch.porta_speed = xx;
        // An upward slide in the high digit wins over the low one: A34 gives +3 and A04 gives -4.
        if (effect == 0x5) ch.volume_slide = x ? x : -y;
        if (cell.period) ch.porta_target = note_period(cell.period, ch.finetune);
        // With no speed ever given there is nothing to slide by, and the channel keeps its pitch.
        if (ch.porta_speed) ch.flags |= PTCF_SKIP_PERIOD | PTCF_TONE_PORTA;
        break;
      case 0x4:
        if (y) ch.vibrato_depth = y;
        if (x) ch.vibrato_speed = x;
        ch.row_vibrato_speed = ch.vibrato_speed;
        ch.flags |= PTCF_SKIP_PERIOD;
        break;
      case 0x6:
        ch.volume_slide = x ? x : -y;
        ch.row_vibrato_speed = ch.vibrato_speed;
        ch.flags |= PTCF_SKIP_PERIOD;
        break;
      case 0x7:
        // Stored doubled because the tremolo shifts by 8 where the vibrato shifts by 7, so equal
        // digits swing equally far.
        if (y) ch.tremolo_depth2 = 2 * y;
        if (x) ch.tremolo_speed = x;
        ch.row_tremolo_speed = ch.tremolo_speed;
        break;
      case 0x9:
        if (cell.period) {
          // Counts in blocks of 256 samples: 902 starts at sample 512. A zero parameter reuses the
          // last offset, and fit_position deals with an offset past the end.
          if (xx) ch.sample_offset = int64_t(xx) * 256 << PT_FRACTION_BITS;
          ch.position = ch.sample_offset;
          fit_position(m, ch);
        }
        break;
      case 0xA: ch.volume_slide = x ? x : -y; break;
      case 0xB:
        // Jumping to the current position or an earlier one counts as the song starting over. This
        // raises only the flag; wrap_count counts the wraps found in step 7.
        if (xx <= position) {
          m->flags |= PTF_WRAPPED;
        }
        // One short of the target, with the row at the last one, so that step 7 advances to row 0
        // of position xx. A Dxx on the same row adds its own row: B05 with D10 continues at
        // position 5, row 10.
        m->song_position = xx - 1;
        m->pattern_row = PT_ROWS - 1;
        break;
      case 0xC: ch.volume = xx > 63 ? 63 : xx; break;
      case 0xD: {
        // The parameter's digits are read as decimal, so D12 goes to row 12 and not 18. Row 0
        // cannot be held in break_row, where 0 means no break; it is reached by ending the pattern
        // instead.
        int target = x * 10 + y;
        if (xx && target <= PT_ROWS - 1) m->break_row = target;
        else m->pattern_row = PT_ROWS - 1;
        break;
      }
      case 0xE:
        switch (x) {
          case 0x0:
            if (m->flags & PTF_FILTER_ALLOWED) m->filter_on = (y & 1) ^ 1;
            break;
          case 0x1:
          case 0x2:
            if (y) {
              int d = x == 0x1 ? -y : y;
              // The target moves along with the base, so a later portamento does not slide the
              // fine step back. There is no clamp here; set_sound_period silences a period of 0 or
              // below.
              ch.base_period += d;
              ch.porta_target += d;
              ch.out_period = ch.base_period;
              set_sound_period(m, ch, ch.out_period);
            }
            break;
          case 0x3: ch.glissando_funk = y; break;
          case 0x4: ch.vibrato_waveform = y; break;
          case 0x5:
            if (cell.period) {
              ch.finetune = y;
              // Step 4 used the sample's own finetune, so the note is looked up again with the new
              // one, which then holds until a sample is next taken.
              ch.base_period = ch.porta_target = ch.out_period = note_period(cell.period, y);
              set_sound_period(m, ch, ch.out_period);
            }
            break;
          case 0x6:
            // Loop state belongs to the channel: 0 is no loop, 1 a start row recorded, 2 counting.
            // E60 is ignored while a loop is under way, so passing the start again does not reset
            // it.
            if (y == 0) {
              if (ch.loop_state == 0) {
                ch.loop_row = row;
                ch.loop_state = 1;
              }
            } else {
              // Only the first arrival loads the count. E62 jumps back with the count going 2 to 1
              // and again with 1 to 0, then the third arrival plays on: the section is heard three
              // times.
              if (ch.loop_state != 2) ch.loop_count = y;
              ch.loop_state = 2;
              if (ch.loop_count >= 1) {
                --ch.loop_count;
                // One row early, because step 7 increments it; a loop to row 0 passes through -1.
                m->pattern_row = ch.loop_row - 1;
              } else {
                // Arriving with the count run out ends the loop and plays on.
                ch.loop_state = ch.loop_count = 0;
              }
            }
            break;
          case 0x7: ch.tremolo_waveform = y; break;
          case 0x9:
            ch.retrigger_interval = y;
            // One more than the interval, because tick_effects already counts down on the row's
            // own tick. E93 restarts the sample at once and then on ticks 3, 6 and so on, counted
            // from 0.
            ch.retrigger_countdown = y + 1;
            if (ch.sample) ch.position = 0;
            break;
          case 0xA:
          case 0xB: ch.volume = ch.out_volume = clamp(ch.volume + (x == 0xA ? y : -y), 0, 63); break;
          // The extra one is for the row's own tick, so EC0 cuts the note immediately.
          case 0xC: ch.cut_countdown = y + 1; break;
          case 0xD:
            if (cell.period) {
              // The note comes later: the sample goes on where it was.
              ch.position = old_position;
              if (ch.sample != old_sample) fit_position(m, ch);
              // The retrigger countdown starts the delayed note, once, since its interval is 0.
              // The next row clears the countdown, so a delay that outlasts the row is not heard.
              ch.retrigger_countdown = y + 1;
            }
            break;
          // protracker_tick lets y more rounds of ticks pass before it reads a new row: EE2 at
          // speed 6 makes the row last 18 ticks.
          case 0xE: m->pattern_delay = y; break;
          case 0xF: ch.glissando_funk = y * 16; break;
        }
        break;
      case 0xF:
        if (xx == 0) {
          m->flags |= PTF_WRAPPED;
        } else if (xx < 32) {
          m->speed = xx;
        } else {
          m->tempo = xx;
          // Internal samples per tick. At 96000 and tempo 125 this is 5760000 / 3000 = 1920, the
          // value protracker_reset starts with. The rate limit in protracker_init keeps the
          // product within an int.
          m->tick_length = m->internal_rate * 60 / (xx * 24);
        }
        break;
    }
  }
  // 7. The next row.
  if (m->break_row) {
    m->song_position++;
    m->pattern_row = m->break_row;
    m->break_row = 0;
  } else if (++m->pattern_row > PT_ROWS - 1) {
    m->pattern_row = 0;
    m->song_position++;
  }
  // A jump at or past the song length wraps like the end of the song.
  if (m->song_position >= m->song_length || m->song_position < 0) {
    m->song_position = 0;
    m->flags |= PTF_WRAPPED;
    m->wrap_count++;
  }
  // Atomics, so that another thread can read them while the song plays. They already name the row
  // that will be read next. Relaxed order is enough, as no other data depends on them.
  m->shown_position.store(m->song_position, std::memory_order_relaxed);
  m->shown_row.store(m->pattern_row, std::memory_order_relaxed);
}

// Runs for each channel on every tick, including the one that read the row. At most one period
// effect acts per tick, in the order of the tests; volume, cut and retrigger follow regardless.
void tick_effects(vxProtrackerModule* m, vxPtChannel& ch) {
  // 1. The period part.
  if (ch.flags & PTCF_SKIP_PERIOD) {
    ch.flags &= ~PTCF_SKIP_PERIOD;
  } else if (ch.slide || (ch.flags & PTCF_TONE_PORTA)) {
    int p;
    if (ch.slide) {
      p = ch.out_period + ch.slide;
    } else {
      p = ch.out_period;
      // Stops exactly at the target: from 428 to 404 at speed 10 the period goes 418, 408, 404.
      if (p < ch.porta_target) p = p + ch.porta_speed > ch.porta_target ? ch.porta_target : p + ch.porta_speed;
      else if (p > ch.porta_target) p = p - ch.porta_speed < ch.porta_target ? ch.porta_target : p - ch.porta_speed;
    }
    p = clamp(p, kMinPeriod, kMaxPeriod);
    // The unrounded period is kept, and glissando rounds only the sound; otherwise a slow slide
    // would be pulled back to the same note each tick.
    ch.base_period = ch.out_period = p;
    set_sound_period(m, ch, ch.glissando_funk ? glissando_period(p, ch.finetune) : p);
  } else if (ch.arpeggio) {
    // protracker_tick has already lowered the countdown, so at speed 6 it runs 5, 4, 3, 2, 1, 0.
    // Arpeggio 047 therefore sounds +7, +4, the note itself, and again.
    int phase = m->countdown % 3;
    int add = phase == 2 ? (ch.arpeggio & 15) : phase == 1 ? (ch.arpeggio >> 4) : 0;
    int column = note_column(ch.cell_period) + add;
    if (column > kNotes - 1) column = kNotes - 1;
    set_sound_period(m, ch, kPeriods[ch.finetune & 15][column]);
  } else if (ch.row_vibrato_speed) {
    int p = ch.vibrato_position;
    ch.vibrato_position = (p + ch.row_vibrato_speed) & 63;
    int value = wave_value(ch.vibrato_waveform, p);
    // Swings around base_period, which stays unchanged. At a wave value of 255 and depth 4 the
    // offset is 1020 >> 7 = 7, so 428 becomes 435.
    ch.out_period = clamp(ch.base_period + ((value * ch.vibrato_depth) >> 7), kMinPeriod, kMaxPeriod);
    set_sound_period(m, ch, ch.out_period);
  }
  // 2. The volume part.
  if (ch.volume_slide) ch.volume = clamp(ch.volume + ch.volume_slide, 0, 63);
  // The mixer reads out_volume. Tremolo changes only that, so the volume it swings around does not
  // drift.
  ch.out_volume = ch.volume;
  if (ch.row_tremolo_speed) {
    int p = ch.tremolo_position;
    ch.tremolo_position = (p + ch.row_tremolo_speed) & 63;
    int value = wave_value(ch.tremolo_waveform, p);
    ch.out_volume = clamp(ch.volume + ((value * ch.tremolo_depth2) >> 8), 0, 63);
  }
  // 3., 4.
  if (ch.cut_countdown && --ch.cut_countdown == 0) ch.volume = ch.out_volume = 0;
  if (ch.retrigger_countdown && --ch.retrigger_countdown == 0) {
    if (ch.sample) ch.position = 0;
    ch.retrigger_countdown = ch.retrigger_interval;
  }
}

const int8_t kSilence[1] = {0};

// A channel as the mixing loop sees it; a silent one reads a zero byte with
// no step, so the loop needs no test per channel.
struct Voice {
  // Position, step and limit are fixed point with PT_FRACTION_BITS of fraction. A read is allowed
  // only while position is below limit.
  const int8_t* data;
  int64_t position, step, limit;
  int32_t left, right;  // volume x pan
  bool active;
};

void silence(Voice& v) {
  v.data = kSilence;
  v.position = v.step = 0;
  v.limit = INT64_MAX;
  v.left = v.right = 0;
  v.active = false;
}

void load_voice(vxProtrackerModule* m, vxPtChannel& ch, Voice& v) {
  if (ch.position < 0) return silence(v);
  const vxPtSample& s = m->samples[ch.sample];
  // A sample without data has length 0, so its limit is 0 and voice_at_limit silences it before
  // the first read.
  v.data = s.data ? s.data : kSilence;
  v.position = ch.position;
  v.step = ch.step;
  v.limit = has_loop(s) ? s.loop_end : s.length;
  v.left = ch.out_volume * ch.pan;
  v.right = ch.out_volume * (255 - ch.pan);
  v.active = true;
}

// The voice reached its loop end or its end: back by the loop length (with
// a pending sample swapped in), or silent.
void voice_at_limit(vxProtrackerModule* m, vxPtChannel& ch, Voice& v) {
  const vxPtSample* s = &m->samples[ch.sample];
  if (!has_loop(*s)) {
    ch.position = -1;
    return silence(v);
  }
  // Going back by the loop length keeps the fraction of a step by which the voice overshot, so the
  // loop stays in tune.
  int64_t position = v.position - s->loop_length;
  if (ch.pending_sample) {
    ch.sample = ch.pending_sample;
    ch.pending_sample = 0;
    // The wrapped position is carried over into the new sample and fitted there, which may leave
    // it silent if that sample is shorter and has no loop.
    ch.position = position;
    fit_position(m, ch);
    position = ch.position;
    if (position < 0) return silence(v);
    s = &m->samples[ch.sample];
  }
  bool loops = has_loop(*s);
  int64_t limit = loops ? s->loop_end : s->length;
  // A loop shorter than the step: the read must stay inside the loop now.
  if (position >= limit) position = loops ? s->loop_start + (position - s->loop_start) % s->loop_length : -1;
  // Stored now because mix_pair does not write back a voice that ends up silent.
  ch.position = position;
  if (position < 0) return silence(v);
  v.data = s->data ? s->data : kSilence;
  v.position = position;
  v.limit = limit;
}

inline int32_t clip16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Mixes n internal samples of two channels into one side: the sums shifted
// by 7 (clipped later, after the filter when it is on). Runs up to the next
// loop point of either channel go without a test per sample.
void mix_pair(vxProtrackerModule* m, int ca, int cb, bool left_side, int32_t* out, int n) {
  Voice v[2];
  load_voice(m, m->channels[ca], v[0]);
  load_voice(m, m->channels[cb], v[1]);
  int i = 0;
  while (i < n) {
    int64_t k = n - i;
    for (int c = 0; c < 2; ++c) {
      if (!v[c].active) continue;
      if (v[c].position >= v[c].limit) voice_at_limit(m, m->channels[c ? cb : ca], v[c]);
      if (!v[c].active || v[c].step <= 0) continue;
      // Reads left before the limit, rounded up: with 10 to go and a step of 4 it is 13 / 4 = 3,
      // reading at 0, 4 and 8. It is at least 1 here, so the outer loop moves on each time.
      int64_t run = (v[c].limit - v[c].position + v[c].step - 1) / v[c].step;
      if (run < k) k = run;
    }
    const int8_t *d0 = v[0].data, *d1 = v[1].data;
    int64_t p0 = v[0].position, p1 = v[1].position;
    const int64_t s0 = v[0].step, s1 = v[1].step;
    const int32_t g0 = left_side ? v[0].left : v[0].right, g1 = left_side ? v[1].left : v[1].right;
    int32_t* o = out + i;
    for (int64_t j = 0; j < k; ++j) {
      // The gains reach 63 * 255 = 16065, so two voices at -128 give -4112640 >> 7 = -32130, still
      // within 16 bits.
      o[j] = (d0[p0 >> PT_FRACTION_BITS] * g0 + d1[p1 >> PT_FRACTION_BITS] * g1) >> 7;
      p0 += s0;
      p1 += s1;
    }
    v[0].position = p0;
    v[1].position = p1;
    i += int(k);
  }
  // A silenced voice holds a placeholder position of 0; writing that back would restart the
  // channel, whose own position is already -1.
  if (v[0].active) m->channels[ca].position = v[0].position;
  if (v[1].active) m->channels[cb].position = v[1].position;
}

// All four channels: the pans are fixed when the module is built, channels 1
// and 2 on the left (pan 255) and 0 and 3 on the right (pan 0), so each pair
// makes one side.
void mix_span(vxProtrackerModule* m, int32_t* left, int32_t* right, int n) {
  mix_pair(m, 1, 2, true, left, n);
  mix_pair(m, 0, 3, false, right, n);
}

}  // namespace

// Called twice: with a null module it checks the file and returns the bytes needed, then with a
// block of that size it builds the module and returns 1. Either call returns 0 for a file or rate
// it refuses. The module keeps pointers into the file, so the buffer must outlive it.
size_t protracker_init(vxProtrackerModule* module, uint8_t* file, size_t size, int mix_rate) {
  if (!file || size < size_t(PT_HEADER_SIZE) || mix_rate < 1000 || mix_rate > 1000000) return 0;
  int highest = 0;
  // Takes in the whole order table, including entries past the song length, so that no entry can
  // point at a pattern without cells.
  for (int i = 0; i < PT_ORDER_SIZE; ++i)
    if (file[kOrderOffset + i] > highest) highest = file[kOrderOffset + i];
  int patterns = highest + 1;
  size_t patterns_end = size_t(PT_HEADER_SIZE) + size_t(PT_PATTERN_SIZE) * size_t(patterns);
  if (size < patterns_end) return 0;
  size_t cell_count = size_t(patterns) * PT_ROWS * PT_CHANNELS;
  // The cells lie directly behind the module in the same block, so the caller has one piece of
  // memory to provide and release.
  size_t needed = sizeof(vxProtrackerModule) + cell_count * sizeof(vxPtCell);
  if (!module) return needed;

  vxProtrackerModule* m = new (module) vxProtrackerModule();
  m->cells = reinterpret_cast<vxPtCell*>(reinterpret_cast<uint8_t*>(m) + sizeof(vxProtrackerModule));
  std::memcpy(m->title, file, 20);
  m->title[20] = 0;
  m->patterns = patterns;
  for (int c = 0; c < PT_CHANNELS; ++c) {
    m->channels[c].position = -1;
    m->channels[c].pan = c == 1 || c == 2 ? 255 : 0;
  }
  m->gain = 256;
  // Mixing runs at twice the output rate; protracker_render averages each pair of samples into one
  // frame.
  m->internal_rate = 2 * mix_rate;
  m->flags = PTF_FILTER_ALLOWED;
  // One pole pair of the low-pass filter, computed at the mix rate.
  double k = std::atan(2.0 * M_PI * 2000.0 / mix_rate);
  double c = (1.0 - k) / (1.0 + k);
  m->filter_b = float(c);
  // Twice filter_a plus filter_b is 1, so a steady level passes through the filter unchanged.
  m->filter_a = float((1.0 - c) * 0.5);

  int song_length = file[kSongLengthOffset];
  m->song_length = song_length < 1 ? 1 : song_length > PT_ORDER_SIZE ? PT_ORDER_SIZE : song_length;
  std::memcpy(m->order, file + kOrderOffset, PT_ORDER_SIZE);

  for (size_t i = 0; i < cell_count; ++i) {
    const uint8_t* b = file + PT_HEADER_SIZE + i * 4;
    vxPtCell& cell = m->cells[i];
    // The sample number is split over two bytes. The cell 11 AC 2C 40 (hex) gives sample 0x12 =
    // 18, period 0x1AC = 428, effect C and parameter 0x40, which plays as volume 63.
    cell.sample = (b[0] & 0xF0) + (b[2] >> 4);
    cell.period = (b[0] & 0x0F) * 256 + b[1];
    cell.effect = b[2] & 0x0F;
    cell.param = b[3];
    cell.param_hi = b[3] >> 4;
    cell.param_lo = b[3] & 0x0F;
  }

  // Sample data follows the patterns back to back in header order, so each start depends on the
  // lengths before it.
  size_t data_position = patterns_end;
  for (int n = 1; n <= 31; ++n) {
    const uint8_t* h = file + kSampleHeaderOffset + (n - 1) * kSampleHeaderSize;
    vxPtSample& s = m->samples[n];
    std::memcpy(s.name, h, 22);
    s.name[22] = 0;
    // Lengths and loop points are stored as big-endian counts of two-byte words.
    int64_t length = int64_t(peek_u16_be(h + 22)) * 2;
    s.finetune = h[24] & 0x0F;
    s.volume = h[25];
    int64_t loop_start = int64_t(peek_u16_be(h + 26)) * 2;
    int64_t loop_length = int64_t(peek_u16_be(h + 28)) * 2;
    // A sample whose data runs past the end of the file is shortened to what
    // is there; loops are cut to the sample, so nothing beyond it is read.
    int64_t available = data_position < size ? int64_t(size - data_position) : 0;
    if (length > available) length = available;
    s.data = length > 0 ? reinterpret_cast<int8_t*>(file + data_position) : nullptr;
    data_position += size_t(length);
    // With length 1000, loop start 900 and loop length 200, the loop is cut to 900-1000 and its
    // length to 100. The stored loop_length is always end minus start, which the wrapping
    // arithmetic relies on.
    if (loop_start > length) loop_start = length;
    int64_t loop_end = loop_start + loop_length;
    if (loop_end > length) loop_end = length;
    s.length = length << PT_FRACTION_BITS;
    s.loop_start = loop_start << PT_FRACTION_BITS;
    s.loop_end = loop_end << PT_FRACTION_BITS;
    s.loop_length = (loop_end - loop_start) << PT_FRACTION_BITS;
  }
  m->file = file;
  m->file_size = size;
  protracker_reset(m);
  return 1;
}

// Rewinds the song and its timing only. Channels, flags, filter history and the bytes changed by
// funk() keep their state.
void protracker_reset(vxProtrackerModule* m) {
  m->wrap_count = 0;
  m->song_position = 0;
  m->pattern_row = 0;
  m->tempo = 125;
  m->speed = 6;
  m->tick_length = m->internal_rate / 50;
  // From 0, the renderer mixes one full tick length before its first call of protracker_tick; the
  // countdown of 0 then makes that tick read a row.
  m->tick_clock = 0;
  m->countdown = 0;
  m->pattern_delay = 0;
  m->break_row = 0;
  m->filter_on = 0;
  m->shown_position.store(0, std::memory_order_relaxed);
  m->shown_row.store(0, std::memory_order_relaxed);
}

// One tick: a new row when the countdown has run out, then the running effects of all channels.
// The countdown must be lowered before the effects, as the arpeggio phase is taken from it.
void protracker_tick(vxProtrackerModule* m) {
  if (m->countdown == 0) {
    if (m->pattern_delay) --m->pattern_delay;
    else process_row(m);
    m->countdown = m->speed;
  }
  --m->countdown;
  for (vxPtChannel& ch : m->channels) tick_effects(m, ch);
}

// Mixes tick by tick, so that effects take hold at the exact sample, then filters, clips and
// halves the rate. stride is in bytes, which allows interleaved or separate outputs. Anything but
// 16-bit stereo leaves the buffers untouched.
void protracker_render(vxProtrackerModule* m, int16_t* left, int16_t* right, int stride, int frames, int bits,
                       int channels) {
  if (bits != 16 || channels != 2 || frames <= 0) return;
  // One block of internal samples per side, the sums shifted by 7; the
  // filter works on them in place, the last pass clips and averages pairs.
  int32_t sum_left[kSpan], sum_right[kSpan];
  auto* out_left = reinterpret_cast<uint8_t*>(left);
  auto* out_right = reinterpret_cast<uint8_t*>(right);
  while (frames > 0) {
    int block = frames < kSpan / 2 ? frames : kSpan / 2;
    int internal = 2 * block;
    for (int at = 0; at < internal;) {
      if (m->tick_clock >= m->tick_length) {
        m->tick_clock -= m->tick_length;
        protracker_tick(m);
      }
      int n = m->tick_length - m->tick_clock;
      // A tempo change in the tick just run can make tick_length shorter than the clock's
      // remainder; mixing at least one sample keeps the loop advancing.
      if (n < 1) n = 1;
      if (n > internal - at) n = internal - at;
      m->tick_clock += n;
      mix_span(m, sum_left + at, sum_right + at, n);
      if (m->filter_on) {
        int32_t* l = sum_left + at;
        int32_t* r = sum_right + at;
        const float fa = m->filter_a, fb = m->filter_b;
        float* fl = m->filter_state[0];
        float* fr = m->filter_state[1];
        for (int i = 0; i < n; ++i) {
          float xl = float(l[i]), xr = float(r[i]);
          // Two equal one-pole stages in a row. The state holds the last input, the last output of
          // the first stage and that of the second, and carries over between blocks so there is no
          // click at their borders.
          float l1 = fa * (xl + fl[0]) + fb * fl[1];
          float l2 = fa * (l1 + fl[1]) + fb * fl[2];
          fl[0] = xl;
          fl[1] = l1;
          fl[2] = l2;
          float r1 = fa * (xr + fr[0]) + fb * fr[1];
          float r2 = fa * (r1 + fr[1]) + fb * fr[2];
          fr[0] = xr;
          fr[1] = r1;
          fr[2] = r2;
          l[i] = clip16(int32_t(l2));
          r[i] = clip16(int32_t(r2));
        }
      }
      at += n;
    }
    const int32_t gain = m->gain;
    for (int i = 0; i < block; ++i) {
      // Each sample is clipped before the pair is added. With gain 256 the shift by 9 gives the
      // plain average: 1000 and 2000 become 3000 * 256 >> 9 = 1500.
      int32_t l = clip16(sum_left[2 * i]) + clip16(sum_left[2 * i + 1]);
      int32_t r = clip16(sum_right[2 * i]) + clip16(sum_right[2 * i + 1]);
      *reinterpret_cast<int16_t*>(out_left) = int16_t((l * gain) >> 9);
      *reinterpret_cast<int16_t*>(out_right) = int16_t((r * gain) >> 9);
      out_left += stride;
      out_right += stride;
    }
    frames -= block;
  }
}

// Takes a pending request exactly once by swapping in 0. It writes plain fields that process_row
// also uses, so it must not run at the same time as protracker_render.
void protracker_apply_jump(vxProtrackerModule* m) {
  uint32_t request = m->jump_request.exchange(0, std::memory_order_acquire);
  if (!(request & PT_JUMP_FLAG)) return;
  protracker_set_position(m, int((request >> 8) & 0xFF), int(request & 0xFF));
}

// Leaves the jump for protracker_apply_jump and touches no playing state. A second request before
// the first is taken replaces it. Position 5, row 16 is packed as 0x0510 plus the flag, which
// tells a jump to 0, 0 from no request.
void protracker_request_jump(vxProtrackerModule* m, int position, int row) {
  // Targets that do not fit the request word lie past any song length.
  if (position < 0 || position > 0xFF) position = 0xFF;
  if (row < 0 || row > PT_ROWS - 1) row = 0;
  uint32_t request = PT_JUMP_FLAG | (uint32_t(position & 0xFF) << 8) | uint32_t(row & 0xFF);
  m->jump_request.store(request, std::memory_order_release);
}

// Changes only which row is read next: the countdown and any pattern delay run out first, and the
// channels go on sounding.
void protracker_set_position(vxProtrackerModule* m, int position, int row) {
  // A target outside the order table must not be played from: the song
  // starts at its beginning instead.
  if (position < 0 || position >= m->song_length) position = 0;
  m->song_position = position;
  m->pattern_row = clamp(row, 0, PT_ROWS - 1);
  m->shown_position.store(m->song_position, std::memory_order_relaxed);
  m->shown_row.store(m->pattern_row, std::memory_order_relaxed);
}
