// Weather variables: named one-letter values for the weather beacons.
//
//   wx_var: d,val,lpt1_8/0,0,1.41,0     wind direction, read live, scaled
//   wx_var: g,max10,lpt1_8/1            largest reading of the last 10 min
//   wx_var: r,sum60,lpt1_8/3,0,0.5      rain counter: pulses of the last hour
//   wx_var: p,sum,lpt1_8/3              pulses since local midnight
//   wx_var: a,avg5,lpt1_8/2,0,1,-40     5-minute mean, 0 raw = -40
//   wx_var: z,dhm,zulu                  day, hour, minute (UTC)
//
// After the letter only commas separate the fields (a blank after a comma
// belongs to the next field). Kinds: val, max, min, sum, avg (statistics
// with an optional window in minutes written straight after, none = from
// local midnight), then the date/time kinds of wx_kind_t with a zone
// "zulu" or "local". Sources: lpt1..lpt3 (status lines), lpt1_8..lpt3_8
// (8-bit multiplexed), with "/0".."/7" the source address (default 0).
// Every value v is scaled as a*v*v + b*v + c (default 0, 1, 0).
//
// Statistics sample their port every WX_SAMPLE_SECONDS into a ring of
// WX_CELLS cells, each lasting a hundredth of the window (a sum counts the
// increase of an 8-bit counter modulo 256, so it survives wrap-arounds when
// fewer than 256 pulses come between two samples).
//
// A weather template holds placeholders "%" + field layout (characters of
// "0123456789-.", as printf's) + the letter: "c%03dg%03g t%03a" gives
// "c090g005 t072". A field width w (the number after an optional leading
// "-") keeps at most the last w characters: %5b of 101325 is "01325".
// "\" makes the next character literal ("\%" is a "%"). A letter no wx_var
// defines expands to 0 with a warning on the console.
//
// Owns the variable list (the line read last is found first), the sampling
// time and the instant of the text being expanded; wx_reset() clears them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>

#include "core/timer.h"

namespace korvante {

enum wx_kind_t : int16_t {
    VAL = 0,
    MAX = 1,
    MIN = 2,
    SUM = 3,
    AVG = 4,
    DHM = 5,   // day*10000 + hour*100 + minute
    HMS = 6,   // hour*10000 + minute*100 + second
    YMD = 7,   // (year % 100)*10000 + month*100 + day
    YDM = 8,   // (year % 100)*10000 + day*100 + month
    DMY = 9,   // day*10000 + month*100 + (year % 100)
    MDY = 10,  // month*10000 + day*100 + (year % 100)
    MDH = 11,  // month*10000 + day*100 + hour
    MDHM = 12  // month*1000000 + day*10000 + hour*100 + minute
};

constexpr int WX_CELLS = 100;                 // cells of a statistic's ring
constexpr int WX_SAMPLE_SECONDS = 10;         // between two samples
constexpr int WX_DAY_SECONDS = 86400;         // window of a statistic without minutes
constexpr int16_t WX_PERIOD_MAX = INT16_MAX;  // minutes of the longest window
constexpr int WX_COUNTER_MODULO = 256;        // a sum's counter input is 8 bits wide
constexpr size_t WX_SOURCE_SIZE = 7;          // "lpt1_8", "local", NUL included

// One cell of a ring. The value is 32 bits wide: a sum cell of a long window
// may gather more pulses than 16 bits hold.
struct wx_var_gather_s {
    int32_t value;   // reading (max, min, avg) or pulses (sum) of the cell
    uint32_t stamp;  // timer scale (my_time) when opened; 0 = never used
};
using wx_var_gather_t = wx_var_gather_s;

struct wx_var_s {
    char variable;  // the letter, case kept, never a digit
    int16_t value;  // last raw reading; time kinds: last number (low 16 bits)
    wx_kind_t kind;
    int16_t period;                  // window in minutes, 0 = from local midnight
    int16_t cell;                    // current cell 0..WX_CELLS-1
    wx_var_gather_t data[WX_CELLS];  // the ring
    double a, b, c;                  // scaling a*v*v + b*v + c
    char source[WX_SOURCE_SIZE];     // port name, or "zulu"/"local" for time kinds
    int16_t address;                 // source address 0..7
};
using wx_var_t = wx_var_s;

// Handler of "wx_var" (fields from ini_token()). Refusals, reported with
// say and dropping the line ("%d" the line number):
//   "Variable name in wx_var: at line %d\r\n"
//   "Error in variable in wx_var: at line %d, only 1 character expected\r\n"
//   "Error in variable in wx_var: at line %d, numbers not allowed\r\n"
//   "Missing variable kind in wx_var: at line %d\r\n"
//   "Invalid variable kind in wx_var: at line %d\r\n"          (under 3 characters)
//   "Unknown variable kind \"%s\" in wx_var: at line %d\r\n"
//   "Invalid time in variable kind in wx_var: at line %d, shall be a number\r\n"
//        (also a window above WX_PERIOD_MAX minutes)
//   "Missing source port name in wx_var: at line %d\r\n"
//   "Sourcename error in wx_var: at line %d, should be \"lpt(1..3[_8])\"\r\n"
//   "Address error in wx_var: at line %d, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"
//   "Equation parameter error in wx_var: at line %d, only numbers accepted\r\n"
//   "Missing zone information in wx_var: at line %d, (\"zulu\" or \"local\")\r\n"
//   "Invalid zone information in wx_var: at line %d, (\"zulu\" or \"local\")\r\n"
//   "Out of memory while handling wx_var: line at line %d\r\n"
// A port variable reads its port once when defined (the start of a sum).
void add_wx_var();

// Every pass: when WX_SAMPLE_SECONDS have passed since the last sampling,
// every max, min, sum and avg variable reads its port into its ring.
void update_wx_var();

// For the idle loop: 1 = *due_p holds the next sampling time (my_time
// scale, possibly in the past); 0 = no variable samples, *due_p unchanged.
int wx_next_due(digi_timer_t* due_p);

// Expand the template `format` into `line`, which holds `size` bytes: at
// most size - 1 characters and a NUL (nothing at all when size is 0). All
// values of one text are taken at one instant. Returns the length written.
// Never reads past the NUL of `format` or writes past line[size - 1],
// whatever the template and the variables.
size_t wx_format(char* line, const char* format, size_t size);

// The current value of a variable before scaling: val reads its port, time
// kinds give the number of their layout, statistics the max, min, sum or
// avg of the cells in their window; all at the instant of the text being
// expanded (now, when called on its own). val and time kinds keep it in
// `value` (16 bits); a
// statistic's `value` stays the last raw reading, the base of a sum.
int32_t get_wx_var_value(wx_var_t* wx_var_p);

// The variables, the last defined first.
const std::forward_list<wx_var_t>& wx_vars();
// No variables, no sampling done yet.
void wx_reset();

}  // namespace korvante
