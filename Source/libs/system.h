// The system library's engine: its timers, the sort of script lists (which
// the dos library's listings use too), and the date texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/types.h"

struct vxVMState;
struct vxDateTime;

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------
// A timer measures the time it has run, in microseconds of the platform's
// monotonic clock, so that a change of the system's date does not disturb it.
struct vxTimer {
  vxTimer* next;
  int id;
  void* handle;     // the record's address for an automatic identifier, else none
  uint64_t start;   // when the current running period began
  int64_t elapsed;  // the time accumulated before it
  int paused;
};

extern vxTimer* timer_list;

// With a number that a timer without handle has, that timer starts again;
// otherwise a new timer is appended (the handle of an automatic identifier
// through out). 0 or 1000.
vxErrorCode start_timer(const vxNewObjectId& id, vxTimer** out);
// 0, 1181 (the number in the error number) or 1041 for a handle.
vxErrorCode find_timer(const vxObjectId& id, vxTimer** out);
void stop_timer(vxTimer* timer);
// The time the timer has run, in milliseconds.
int64_t timer_ms(const vxTimer* timer);
void pause_timer(vxTimer* timer);
void resume_timer(vxTimer* timer);
// Running again from ms milliseconds.
void reset_timer(vxTimer* timer, int64_t ms);

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
// The item count of the list at the stack index: the consecutive non-Nil
// values from index 0; with stop_at_empty the count also ends at the first
// value whose text is empty.
int list_item_count(vxVMState* L, int table, int stop_at_empty);

// Sorts items 0 .. n-1 of the list at the stack index in place. compare is
// the stack index of a script function that answers non-zero when its first
// argument goes before its second, or 0 for the language's order with
// strings compared without regard to letter case. 0, 1362 "Invalid order
// function for sorting!" when the answers contradict each other (never an
// index outside the items), or the code a compare function returned; raised
// errors go on to the script. On an error the list is left as it was.
vxErrorCode sort_list(vxVMState* L, int table, int n, int compare);

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------
// "Jan" .. "Dec".
extern const char* const g_month_names[12];

// The date as "DD-Mon-YYYY HH:MM:SS", with the year in full.
std::string full_date_text(const vxDateTime& date);

// Compares two texts "DD-Mon-YYYY HH:MM:SS" (with date_only "DD-Mon-YYYY";
// month names without regard to case): 1 when the first is the later date,
// 2 when it is the earlier one, 0 when they are the same; -1 with 1285 in
// *out_code for a text of another form.
int compare_date_texts(const std::string& first, const std::string& second, int date_only, vxErrorCode* out_code);
