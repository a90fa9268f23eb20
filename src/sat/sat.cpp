/*
 * Answers questions about satellites with the next rise or the present position, and keeps a
 * schedule of satellites whose position objects are sent repeatedly. send_autoreply_sat turns each
 * word of a question into a designator, has get_sat_object compute and build the object, and
 * schedules it through add_satobject when there is a pass. do_satellite later walks the schedule,
 * sends what is due and unlinks what is finished; sat_next_due tells when it next has work.
 * Predictions run on the shared predict_state(), whose selected entry and time are overwritten by
 * an evaluation, so no function may rely on them from an earlier call.
 */
#include "sat/sat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/settings.h"
#include "message/message.h"
#include "output/output.h"
#include "sat/predict.h"
#include "station/distance.h"

namespace korvante {
namespace {

constexpr const char* TOKEN_SEPARATORS = ", \t\n\r";
constexpr char DES_PAD = '_';            // a short designator is padded with this
constexpr int NAME_FIELD_DES = 5;        // the designator padded with blanks
// 1.15e-5 days is 0.9936 seconds, since a day has 86400.
constexpr double ONE_SECOND = 1.15e-5;   // days: the previous position for the course
// Slightly below zero, so that a satellite whose computed elevation is a small rounding under the
// horizon still counts as up.
constexpr double HORIZON = -0.03;        // degrees: below it the satellite is not up
// 60 minutes of 100 hundredths each, so 1.5 degrees becomes 9000.
constexpr double POSITION_SCALE = 6000;  // hundredths of minutes per degree
constexpr double HALF_TURN = 180;
constexpr double FULL_TURN = 360;
constexpr int64_t DEGREES_MAX = 360;  // azimuth; elevations stay within 90
constexpr int SECONDS_PER_MINUTE = 60;
constexpr const char* KM = "km";
constexpr const char* SPEED_KM = "/539";
constexpr const char* SPEED_OTHER = "/999";
constexpr const char* INVALID_SAT = "Invalid sat! ex:sat ao40";
constexpr const char* NOT_ACTIVE = "Sattracker  not active";

// Epoch tag forms of the object name (sat_obj_format).
enum epoch_tag_t { TAG_NONE = 0, TAG_DAY_OF_YEAR = 1, TAG_DAY_MONTH = 2, TAG_MONTH_DAY = 3 };

// The head owns the first entry and each entry owns the one after it, so dropping a link frees
// everything still hanging from it.
struct sat_state_s {
    std::unique_ptr<satobject_t> satobject_list_p;  // newest first
};

sat_state_s state;

// ---- small helpers --------------------------------------------------------------

// Timer delays are signed 16-bit seconds.
int16_t minutes_delay(int minutes) {
    // The clamp comes before the multiplication, and the product has to fit 16 bits: the largest
    // whole number of minutes that does is 546, giving 32760 of at most 32767 seconds.
    return static_cast<int16_t>(std::clamp(minutes, 0, SAT_MINUTES_MAX) * SECONDS_PER_MINUTE);
}

int16_t seconds_delay(int seconds) {
    return static_cast<int16_t>(std::clamp(seconds, 0, static_cast<int>(INT16_MAX)));
}

// Satellite, port and track value together identify an entry. Only the first SAT_DES_LEN
// characters of the name count, so a longer text matches by its beginning.
bool same_entry(const satobject_t& entry, const char* sat, int port, int track) {
    return std::strncmp(entry.sat, sat, SAT_DES_LEN) == 0 && entry.port == port &&
           entry.track == track;
}

std::string utc_text(std::time_t when, const char* format) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char text[64];
    // strftime returns 0 when the text does not fit and leaves the buffer contents unspecified, so
    // the result is made empty explicitly.
    if (std::strftime(text, sizeof text, format, &tm) == 0) text[0] = '\0';
    return text;
}

std::string local_text(std::time_t when, const char* format) {
    std::tm tm = local_time(when);
    char text[64];
    if (std::strftime(text, sizeof text, format, &tm) == 0) text[0] = '\0';
    return text;
}

// The sub-satellite point of the last Calc in hundredths of minutes, east
// and north positive.
position_t subsatellite_point(const predict_state_t& p) {
    // Calc gives the longitude as 0 to 360 west positive, so the sign is turned and values past
    // the half turn are folded back: 270 west becomes -270, then 90 east, stored as 540000. A
    // longitude of exactly 180 stays -180.
    double east = -p.ssplong;
    if (east < -HALF_TURN) east += FULL_TURN;
    position_t pos{};
    pos.lat = static_cast<int32_t>(p.ssplat * POSITION_SCALE);
    pos.lon = static_cast<int32_t>(east * POSITION_SCALE);
    return pos;
}

// A database field as it may stand in a frame: printable ASCII only, so a
// control byte or a byte of another character set in the file never goes
// on the air.
std::string printable(const char* field, size_t size) {
    std::string text;
    // The size bounds the loop even when the field fills its array without a NUL. Blanks are kept;
    // dropped bytes make the result shorter than the field, so a caller that needs fixed columns
    // must pad it again.
    for (size_t i = 0; i < size && field[i] != '\0'; ++i)
        if (field[i] >= ' ' && field[i] <= '~') text += field[i];
    return text;
}

// The 4-character tag after the designator: the element set's epoch.
std::string epoch_tag(const sat_t& entry) {
    char tag[16];
    // DayNumYear gives the last day of the previous year, so adding the epoch day, which starts at
    // 1, lands on the right date: year 17 with 117.88 is 27 April 2017, tagged "2704" or "0427".
    const auto epoch_time = static_cast<std::time_t>(
        Daynum2Time(static_cast<double>(DayNumYear(entry.year)) + entry.refepoch));
    switch (predict_state().object_format) {
        case TAG_DAY_OF_YEAR:
            // The cast drops the fraction of the day: 117.88 gives "117E".
            std::snprintf(tag, sizeof tag, "%03dE", static_cast<int>(entry.refepoch));
            return std::string(tag, SAT_DES_LEN);
        case TAG_DAY_MONTH:
            return utc_text(epoch_time, "%d%m");
        case TAG_MONTH_DAY:
            return utc_text(epoch_time, "%m%d");
        default:
            return "   E";
    }
}

// A whole number of degrees in `digits` places ("%02lu", "%03lu").
std::string degrees_text(double degrees, int digits) {
    char text[16];
    // Rounded before it is clamped, and not wrapped at north: 359.6 becomes "360". A slightly
    // negative elevation such as -0.03 becomes 0, so no minus sign can disturb the fixed width.
    const auto whole = static_cast<int>(std::clamp<int64_t>(my_rint(degrees), 0, DEGREES_MAX));
    std::snprintf(text, sizeof text, "%0*d", digits, whole);
    return text;
}

// Build and queue the object of a scheduled entry. The result of get_sat_object.
int send_entry_object(satobject_t& entry, int* longpass) {
    char object[SAT_OBJECT_SIZE];
    char des[SAT_DES_SIZE];
    // The lookup upper-cases its argument in place, so it gets a copy and the name in the schedule
    // stays as it is.
    std::memcpy(des, entry.sat, sizeof des);
    const int result =
        get_sat_object(des, digi_use_local, object, digi_dx_metric.c_str(), longpass);
    // These are the two results for which get_sat_object has filled the buffer; for the others
    // `object` is still uninitialised and must not be read.
    if (result == SAT_BELOW_HORIZON || result == SAT_IN_RANGE)
        transmit_satobject(object, entry.port);
    return result;
}

void not_active_reply(uidata_t* uidata_p) {
    vsay("Sattracker not active, missing info in .ini file\r\n");
    send_message(ACK, 1, NOT_ACTIVE, uidata_p);
}

}  // namespace

// ---- the schedule -----------------------------------------------------------------

void init_satobject_list() {
    // Unlinked one by one: a long list must not recurse through its links.
    while (state.satobject_list_p) state.satobject_list_p = std::move(state.satobject_list_p->next);
}

// The returned pointer stays owned by the schedule and is valid only until that entry is removed.
satobject_t* in_satobject_list(const char* sat, int port, int track) {
    for (satobject_t* entry = state.satobject_list_p.get(); entry; entry = entry->next.get())
        if (same_entry(*entry, sat, port, track)) return entry;
    return nullptr;
}

const satobject_t* satobject_list_p() {
    return state.satobject_list_p.get();
}

// Asking again for a satellite already scheduled with the same port and track value adds no second
// entry: it restarts the sending delay and the tracking time and keeps the stored rise. `interval`
// is the reply number, so the third satellite of a question first waits 3 * SAT_REPLY_SPACING
// seconds.
void add_satobject(const char* sat, const uidata_t* uidata_p, int track, int interval) {
    const int delay = interval * SAT_REPLY_SPACING;
    if (satobject_t* entry = in_satobject_list(sat, uidata_p->port, track)) {
        entry->interval = delay;
        start_timer(&entry->timer, seconds_delay(delay));
        start_timer(&entry->track_stop_time, minutes_delay(digi_track_duration));
        return;
    }
    // The entry is linked in only once it is complete, so running out of memory leaves the
    // schedule unchanged.
    std::unique_ptr<satobject_t> entry;
    try {
        entry = std::make_unique<satobject_t>();
    } catch (const std::bad_alloc&) {
        say("Out of memory while adding satellite object.\r\n");
        return;
    }
    std::snprintf(entry->sat, sizeof entry->sat, "%.*s", SAT_DES_LEN, sat);
    entry->port = uidata_p->port;
    entry->track = track;
    entry->interval = delay;
    char des[SAT_DES_SIZE];
    std::memcpy(des, entry->sat, sizeof des);
    int64_t nextaos = 0;
    if (get_aos(des, &nextaos, 0) == AOS_FOUND)
        start_utc_timer(&entry->nextaos, static_cast<uint32_t>(nextaos));
    else
        start_timer(&entry->nextaos, INT16_MAX);  // never searched for: not used
    start_timer(&entry->timer, seconds_delay(delay));
    start_timer(&entry->track_stop_time, minutes_delay(digi_track_duration));
    // The old list must move into the new entry first; assigning the head before that would
    // destroy every entry already scheduled.
    entry->next = std::move(state.satobject_list_p);
    state.satobject_list_p = std::move(entry);
}

// `link` points at the pointer that owns the entry, either the head or the previous entry's
// `next`, so the first entry needs no special case. Stopping at the first match is enough because
// add_satobject keeps the key unique.
void remove_satobject(const char* sat, int port, int track) {
    for (std::unique_ptr<satobject_t>* link = &state.satobject_list_p; *link;
         link = &(*link)->next) {
        if (!same_entry(**link, sat, port, track)) continue;
        *link = std::move((*link)->next);
        return;
    }
}

// Each entry is handled in a fixed order: finished entries get a last object and leave, a rise
// time upset by a clock change is looked up again, and then the entry is sent if its rise or its
// timer is due. Both branches that unlink use `entry` for the last time in that very statement,
// since the assignment frees it.
void do_satellite() {
    for (std::unique_ptr<satobject_t>* link = &state.satobject_list_p; *link;) {
        satobject_t& entry = **link;
        // Read once, so that the message and the decision to remove the entry agree.
        const bool stop = is_elapsed(&entry.track_stop_time) == 1;
        int longpass = 0;
        if (entry.track == NOTRACK || stop) {
            if (stop) asay("Maximum track time reached for %s. Tracking stopped.\r\n", entry.sat);
            send_entry_object(entry, &longpass);
            *link = std::move(entry.next);
            // `link` is not advanced: it already holds the successor, and moving on would skip
            // that entry.
            continue;
        }
        // The rise was found from the clock as it read then: after a step of
        // the wall clock that left it ahead, or jumped well over it, the
        // next rise is looked for anew rather than waited for or announced.
        if (is_stepped_off(&entry.nextaos, 0) == 1) {
            char des[SAT_DES_SIZE];
            std::memcpy(des, entry.sat, sizeof des);
            int64_t nextaos = 0;
            // When the search finds nothing, the old alarm is left standing and the checks below
            // work with it.
            if (get_aos(des, &nextaos, 0) == AOS_FOUND)
                start_utc_timer(&entry.nextaos, static_cast<uint32_t>(nextaos));
        }
        // Taken after the renewed search, so that a rise time replaced just above is the one
        // tested.
        const bool at_aos = is_elapsed(&entry.nextaos) == 1;
        if (!at_aos && is_elapsed(&entry.timer) == 0) {
            link = &entry.next;
            continue;
        }
        const int result = send_entry_object(entry, &longpass);
        if (at_aos) {
            asay("%s is now in range.\r\n", entry.sat);
            char des[SAT_DES_SIZE];
            std::memcpy(des, entry.sat, sizeof des);
            int64_t nextaos = 0;
            // The 1 asks for the pass after the current one. With 0 the search would return the
            // rise that has just happened, and the alarm would be set in the past again.
            if (get_aos(des, &nextaos, 1) != AOS_FOUND) {
                // Decayed since the question: there is no next pass to wait for.
                asay("%s can no longer be predicted. Tracking stopped.\r\n", entry.sat);
                *link = std::move(entry.next);
                continue;
            }
            start_utc_timer(&entry.nextaos, static_cast<uint32_t>(nextaos));
        }
        // At its rise a satellite may still be a rounding below the horizon:
        // it is rising all the same, so the pass gets the in-range interval.
        const bool in_range = result == SAT_IN_RANGE || (at_aos && result == SAT_BELOW_HORIZON);
        // The in-range interval needs both a satellite that is up and a pass that is not long; a
        // long pass keeps the out-of-range interval even while the satellite is overhead.
        entry.interval =
            in_range && longpass == 0 ? digi_in_range_interval : digi_out_of_range_interval;
        start_timer(&entry.timer, minutes_delay(entry.interval));
        link = &entry.next;
    }
}

// Returns 0 and leaves *due_p untouched when nothing is scheduled. Otherwise it gives the earliest
// moment at which do_satellite could have something to do, so a new timer in the entries that
// do_satellite acts on has to be included here as well.
int sat_next_due(digi_timer_t* due_p) {
    bool any = false;
    digi_timer_t due = 0;
    auto earliest = [&](digi_timer_t t) {
        if (!any || t < due) due = t;
        any = true;
    };
    for (const satobject_t* entry = state.satobject_list_p.get(); entry;
         entry = entry->next.get()) {
        if (entry->track == NOTRACK) {
            earliest(my_time());  // sent on the next pass
            continue;
        }
        earliest(entry->timer);
        // The rise is kept as UTC, so it has to be converted before it can be compared with the
        // other timers.
        earliest(timer_due(entry->nextaos));  // a UTC alarm: as a moment on the scale
        earliest(entry->track_stop_time);
    }
    if (any) *due_p = due;
    return any ? 1 : 0;
}

// ---- objects ----------------------------------------------------------------------

int get_sat_object(char* satellite, int uselocal, char* satobject, const char* metric,
                   int* longpass) {
    // Returns early for an unknown, unreachable or geostationary satellite, before `satobject` and
    // *longpass are written; callers therefore initialise longpass themselves and look at the
    // result before using the text.
    predict_state_t& p = predict_state();
    const int index = get_sat_index(satellite);
    if (index < 0) return SAT_NOT_IN_DATABASE;
    p.indx = index;
    // Kept in a local because the searches below move p.daynum; both later evaluations start again
    // from this value, so they describe the same moment.
    const double now = CurrentDaynum();
    // Has to precede the searchable test, because whether a satellite has decayed is judged at
    // p.daynum.
    p.daynum = PreCalc(now);
    // sat_searchable fails for three reasons; once no possible rise and decay are ruled out,
    // geostationary is the one left.
    if (!sat_searchable(index))
        return !AosHappens(index) || Decayed(index) ? SAT_NEVER_VISIBLE : SAT_GEOSTATIONARY;
    const double aos = FindAOS();
    // A satellite that does not rise within the search bounds has no pass to
    // announce.
    if (aos == 0) return SAT_NEVER_VISIBLE;
    // Converted before long_pass runs. That call also moves the time, which is why it stands
    // before the two position evaluations and not between them.
    const auto aos_time = static_cast<std::time_t>(Daynum2Time(aos));

    *longpass = long_pass();

    // One second ago, for the course and the range rate.
    p.daynum = PreCalc(now - ONE_SECOND);
    Calc();
    const position_t before = subsatellite_point(p);
    // The clock, range and position of the earlier moment must be saved here, since the next
    // evaluation overwrites them in the shared state.
    const int64_t old_clock = Daynum2Time(p.daynum);
    const int64_t old_range = my_rint(p.rk * 1000);

    // The present moment is evaluated last, so that elevation, azimuth and range in the state are
    // the current ones when doppler and the text below read them.
    p.daynum = PreCalc(now);
    Calc();
    const position_t here = subsatellite_point(p);
    const bool up = p.elevation >= HORIZON;

    int course = 0;
    dist_distance_and_bearing(&before, &here, &course, metric);

    const sat_t& entry = p.sat[index];
    char uplink[FREQ_SIZE];
    char downlink[FREQ_SIZE];
    // doppler rewrites the texts in place; working on copies keeps the nominal frequencies in the
    // database from drifting with each object.
    std::memcpy(uplink, entry.uplink, sizeof uplink);
    std::memcpy(downlink, entry.downlink, sizeof downlink);
    doppler(p.daynum, old_clock, old_range, uplink, downlink);

    char pos_text[POS_TEXT_SIZE];
    std::string position = dist_pos2ascii(here, pos_text);
    std::replace(position.begin(), position.end(), ' ', '\\');

    char des_field[NAME_FIELD_DES + 1];
    // Cut to the designator length and padded to five characters, so "AO07" becomes "AO07 ". With
    // the four-character epoch tag this makes the nine characters of an APRS object name, and the
    // padding also restores columns lost to dropped bytes.
    std::snprintf(des_field, sizeof des_field, "%-*.*s", NAME_FIELD_DES, SAT_DES_LEN,
                  printable(entry.amsat_des, sizeof entry.amsat_des).c_str());
    char course_text[8];
    std::snprintf(course_text, sizeof course_text, "%03d", course);

    std::string object = ";";
    object += des_field;
    object += epoch_tag(entry);
    // Day, hour and minute in UTC, for example "*271530z" for the 27th at 15:30.
    object += utc_text(static_cast<std::time_t>(Daynum2Time(now)), "*%d%H%M") + "z";
    object += position;
    object += 'S';
    object += course_text;
    // A null metric is accepted here and takes the same ending as any unit other than km.
    object += metric && std::strcmp(metric, KM) == 0 ? SPEED_KM : SPEED_OTHER;
    int result = SAT_BELOW_HORIZON;
    if (!up) {
        object += uselocal == 1 ? local_text(aos_time, " AOS@%d-%m %H:%M LOC")
                                : utc_text(aos_time, " AOS@%d-%m %H:%M UTC");
    } else {
        // Two digits are guaranteed, because they are also used singly, one after each frequency.
        // With elevation 37, azimuth 123, mode B and frequencies 432.150 and 145.950 the comment
        // reads " U432.150 3D145.950 7 E37 A123 MB".
        const std::string el = degrees_text(p.elevation, 2);
        object += " U";
        object += printable(uplink, sizeof uplink);
        object += ' ';
        object += el[0];
        object += 'D';
        object += printable(downlink, sizeof downlink);
        object += ' ';
        object += el[1];
        object += " E" + el;
        object += " A" + degrees_text(p.azimuth, 3);
        object += " M";
        object += printable(entry.mode, sizeof entry.mode);
        result = SAT_IN_RANGE;
    }
    // A text too long for the caller's buffer, which must hold SAT_OBJECT_SIZE bytes, is cut and
    // still terminated.
    std::snprintf(satobject, SAT_OBJECT_SIZE, "%s", object.c_str());
    return result;
}

// When memory runs out the object is dropped without a report; a scheduled satellite gets another
// one at its next interval.
void transmit_satobject(const char* object, int port) {
    std::unique_ptr<message_t> entry;
    try {
        entry = std::make_unique<message_t>();
    } catch (const std::bad_alloc&) {
        return;
    }
    std::snprintf(entry->message, sizeof entry->message, "%.*s", MESSAGE_TEXT_MAX, object);
    entry->port = static_cast<int16_t>(port);
    entry->origin = ORIGIN_SATELLITE;
    // Without id and sent once, SAT_OBJECT_DELAY (reply 1) from now.
    send_message_data(NOACK, SAT_OBJECT_DELAY / REPLY_SPACING, std::move(entry));
}

// ---- answers ----------------------------------------------------------------------

void send_autoreply_sat(const char* satellites, uidata_t* uidata_p, int track) {
    if (digi_sat_active != 1) {
        not_active_reply(uidata_p);
        return;
    }
    std::string_view rest(satellites ? satellites : "");
    // Numbers the replies and also spaces the first objects, as add_satobject multiplies it. It
    // grows for rejected names too, so each word of the question has its own number.
    int n = 1;
    while (true) {
        const size_t start = rest.find_first_not_of(TOKEN_SEPARATORS);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // find_first_of returns npos, the largest size_t, for the last word, and the minimum turns
        // that into the remaining length.
        const size_t length = std::min(rest.find_first_of(TOKEN_SEPARATORS), rest.size());
        const std::string_view token = rest.substr(0, length);
        rest.remove_prefix(length);

        char des[SAT_DES_SIZE];
        std::memset(des, DES_PAD, SAT_DES_LEN);
        des[SAT_DES_LEN] = '\0';
        // Copied over a buffer of pad characters, so "ISS" becomes "ISS_" while "AO07XYZ" is cut
        // to "AO07". copy writes no NUL, which is why the terminator is set beforehand.
        token.substr(0, SAT_DES_LEN).copy(des, SAT_DES_LEN);

        char object[SAT_OBJECT_SIZE] = {};
        int longpass = 0;
        std::string text;
        // The lookup upper-cases `des`, so the messages and the schedule entry below carry the
        // database spelling even when the question was in lower case.
        switch (get_sat_object(des, digi_use_local, object, digi_dx_metric.c_str(), &longpass)) {
            case SAT_NOT_IN_DATABASE:
                vsay("Requested satellite not in database.\r\n");
                text = INVALID_SAT;
                break;
            case SAT_NEVER_VISIBLE:
                vsay("No passes can occur for the specified satellite for our position.\r\n");
                text = INVALID_SAT;
                break;
            case SAT_GEOSTATIONARY:
                vsay("Orbital predictions cannot be made for geostationary satellite.\r\n");
                text = INVALID_SAT;
                break;
            case SAT_BELOW_HORIZON: {
                vsay("Displaying %s. This satellite is not in range.\r\n", des);
                add_satobject(des, uidata_p, track, n);
                // The designator field, then the AOS comment without its blank.
                const std::string_view built(object);
                // Searched from the end because the comment is the last part of the object. The
                // answer then looks like "AO07 AOS@27-04 15:30 UTC", without the semicolon, epoch
                // tag and position.
                const size_t aos = built.rfind(" AOS@");
                text = std::string(built.substr(1, NAME_FIELD_DES));
                if (aos != std::string_view::npos) text += built.substr(aos + 1);
                break;
            }
            default:
                vsay("Displaying %s. This satellite is in range.\r\n", des);
                add_satobject(des, uidata_p, track, n);
                text = std::string(des) + " is     in range!";
                break;
        }
        send_message(ACK, n, text.c_str(), uidata_p);
        ++n;
    }
    // A question naming no satellite at all still gets the usage answer.
    if (n == 1) send_message(ACK, 1, INVALID_SAT, uidata_p);
}

void send_autoreply_sat_list(uidata_t* uidata_p) {
    if (digi_sat_active != 1) {
        not_active_reply(uidata_p);
        return;
    }
    if (predict_state().numsats <= 0) {
        send_message(ACK, 1, "Found no    satellites", uidata_p);
        return;
    }
    int n = 1;
    std::string line;
    int on_line = 0;
    for (int i = 0; i < predict_state().numsats; ++i) {
        const char* des = get_amsat_des_at_index(i);
        if (!des) continue;
        // One blank inside a pair and three between pairs: "AO07 UO11   FO29 ISS_". The count
        // restarts with each reply, so a line never begins with blanks.
        if (on_line > 0) line += on_line % 2 == 1 ? " " : "   ";
        line += printable(des, AMSAT_DES_SIZE);
        if (++on_line == SAT_LIST_PER_REPLY) {
            send_message(ACK, n++, line.c_str(), uidata_p);
            line.clear();
            on_line = 0;
        }
    }
    // Sends the last, partly filled line; when the count divides evenly nothing is left and no
    // empty reply goes out.
    if (on_line > 0) send_message(ACK, n, line.c_str(), uidata_p);
}

void send_autoreply_utle(uidata_t* uidata_p) {
    if (digi_sat_active != 1) {
        not_active_reply(uidata_p);
        return;
    }
    if (digi_tle_file.empty()) {
        vsay("Sattracker not active, missing TLE file specification in .ini file\r\n");
        send_message(ACK, 1, NOT_ACTIVE, uidata_p);
        return;
    }
    const char* text = "Upd complete TLE read";
    // The update runs to its end before the answer is sent, so the reply states the actual
    // outcome. UPDATE_READ also covers a file that changed nothing.
    switch (AutoUpdate(digi_tle_file.c_str())) {
        case UPDATE_READ:
            vsay("Successful update of satellite database from TLE file.\r\n");
            break;
        case UPDATE_NO_NAME:
            vsay("No filename specified to update TLE file from!\r\n");
            text = "No filename for TLE file";
            break;
        case UPDATE_BAD_NAME:
            vsay("Invalid input file name (%s) specified!\r\n", digi_tle_file.c_str());
            text = "Invalid name of TLE file";
            break;
        case UPDATE_NOT_SAVED:
            // The file was read: the predictions use the new elements, only
            // the database on disk stays as it was.
            vsay("Satellite database updated in memory only.\r\n");
            text = "Upd in memory, can't write db";
            break;
        default:
            vsay("Unable to open input TLE file (%s)!\r\n", digi_tle_file.c_str());
            text = "Can't open  TLE file";
            break;
    }
    send_message(ACK, 1, text, uidata_p);
}

// Forgets the schedule only; the satellite database and the prediction state have their own
// predict_reset.
void sat_reset() {
    init_satobject_list();
}

}  // namespace korvante
