// An arbitrary satellite database, also read as an element update file: the
// database is loaded, the first entries are positioned and searched for
// their next rises (bounded, so no input may hang), their frequency texts
// Doppler-corrected, the update applied and the database written and read
// back. Nothing may crash, hang, or touch memory outside its buffers (the
// sanitizers watch); every entry keeps NUL-terminated fields
// without control bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/timer.h"
#include "output/output.h"
#include "sat/predict.h"
#include "station/dx.h"

namespace {

using namespace korvante;

constexpr std::time_t START = 1526000000;  // 2018-05-11, near the sets of the corpus
constexpr int SEARCHED = 3;                // entries searched per input: searches are the slow part

const std::string& scratch() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-satellite-" +
               std::to_string(getpid()) + ".sat";
    }();
    return path;
}

void check_fields(const sat_t& s) {
    if (std::memchr(s.name, '\0', sizeof s.name) == nullptr ||
        std::memchr(s.mode, '\0', sizeof s.mode) == nullptr ||
        std::memchr(s.uplink, '\0', sizeof s.uplink) == nullptr ||
        std::memchr(s.downlink, '\0', sizeof s.downlink) == nullptr ||
        std::memchr(s.amsat_des, '\0', sizeof s.amsat_des) == nullptr)
        std::abort();
    for (const char* field : {s.name, s.mode, s.uplink, s.downlink, s.amsat_des})
        for (const char* c = field; *c != '\0'; ++c)
            if (static_cast<unsigned char>(*c) < ' ' || *c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        set_console_sink([](std::string_view) {});
        return true;
    }();
    (void)once;
    FILE* file = std::fopen(scratch().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    predict_reset();
    set_fake_time(START);
    digi_sat_file = scratch();
    digi_pos = {52 * HMIN_PER_DEGREE, 5 * HMIN_PER_DEGREE};
    digi_altitude = 10;
    if (sat_init() != SAT_INIT_OK) return 0;
    predict_state_t& st = predict_state();
    for (int i = 0; i < st.numsats; ++i) check_fields(st.sat[i]);
    for (int i = 0; i < st.numsats && i < SEARCHED; ++i) {
        char des[AMSAT_DES_SIZE];
        std::memcpy(des, st.sat[i].amsat_des, sizeof des);
        int64_t aos = 0;
        get_aos(des, &aos, 0);
        get_aos(des, &aos, 1);
        st.indx = i;
        st.daynum = PreCalc(CurrentDaynum());
        Calc();
        char up[FREQ_SIZE], down[FREQ_SIZE];
        std::memcpy(up, st.sat[i].uplink, sizeof up);
        std::memcpy(down, st.sat[i].downlink, sizeof down);
        doppler(CurrentDaynum(), Daynum2Time(CurrentDaynum()) - 1, my_rint(st.rk * 1000) + 1000, up,
                down);
        if (std::memchr(up, '\0', sizeof up) == nullptr ||
            std::memchr(down, '\0', sizeof down) == nullptr)
            std::abort();
        long_pass();
    }
    AutoUpdate(scratch().c_str());
    SaveTLE();
    predict_reset();
    digi_sat_file = scratch();
    if (sat_init() == SAT_INIT_OK)
        for (int i = 0; i < predict_state().numsats; ++i) check_fields(predict_state().sat[i]);
    std::remove(scratch().c_str());
    return 0;
}
