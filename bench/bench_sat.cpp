// Cost of the satellite schedule: a database file of 100 element sets made
// from the real sets of May 2018 (epochs moved on by half a day per round,
// mean anomalies spread), of which the station loads the 24 it holds; then
// one do_satellite pass with 100 tracked objects all due (24 satellites on
// up to five ports: every object built, with its rise and Doppler, and
// queued), one pass with none due (what every pass of the loop costs while
// satellites are tracked), and loading the database at start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/main.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "sat/predict.h"
#include "sat/sat.h"

namespace {

using namespace korvante;

constexpr std::time_t MAY_8_2018 = 1525737600;  // 2018-05-08 00:00:00 UTC
constexpr int DATABASE_SETS = 100;
constexpr int SCHEDULED = 100;
constexpr long ALL_DUE = 16 * 60;  // past the out-of-range interval

// The checksum digit of columns 0..67.
char checksum(const std::string& line) {
    int sum = 0;
    for (size_t i = 0; i < 68 && i < line.size(); ++i) {
        if (line[i] >= '0' && line[i] <= '9') sum += line[i] - '0';
        if (line[i] == '-') sum += 1;
    }
    return static_cast<char>('0' + sum % 10);
}

std::string with_checksum(std::string line) {
    line.resize(69, ' ');
    line[68] = checksum(line);
    return line;
}

// `text` written into columns start.. of `line`.
void put(std::string& line, size_t start, const std::string& text) {
    line.replace(start, text.size(), text);
}

std::string database_file() {
    std::ifstream in(std::string(KORVANTE_SOURCE_DIR) + "/tests/data/tle/amateur-2018-05.tle");
    std::vector<std::pair<std::string, std::string>> sets;
    std::string name, line1, line2;
    while (std::getline(in, name) && std::getline(in, line1) && std::getline(in, line2))
        sets.emplace_back(line1, line2);
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder && *folder ? folder : "/tmp") +
                             "/korvante_bench_sats_" + std::to_string(getpid()) + ".sat";
    std::ofstream out(path);
    for (int i = 0; i < DATABASE_SETS && !sets.empty(); ++i) {
        const auto& [l1, l2] = sets[static_cast<size_t>(i) % sets.size()];
        std::string first = l1;
        std::string second = l2;
        const int round = i / static_cast<int>(sets.size());
        const double day = std::atof(first.substr(20, 12).c_str()) + 0.5 * round;
        char text[32];
        std::snprintf(text, sizeof text, "%12.8f", day);
        put(first, 20, text);
        const double anomaly = std::fmod(std::atof(second.substr(43, 8).c_str()) + 37.0 * i, 360.0);
        std::snprintf(text, sizeof text, "%8.4f", anomaly);
        put(second, 43, text);
        char name_line[64];
        std::snprintf(name_line, sizeof name_line, "%-24sB%03d 145.825 435.300 FM",
                      ("BENCH-" + std::to_string(i)).c_str(), i);
        out << name_line << "\n" << with_checksum(first) << "\n" << with_checksum(second) << "\n";
    }
    return path;
}

class station {
   public:
    station() {
        setenv("TZ", "UTC", 1);
        set_fake_time(MAY_8_2018);
        station_reset();
        set_console_sink([](std::string_view) {});
        tnc_use_memory_ports(MAX_PORTS);
        std::strcpy(digi_digi_call, "N0DIG");
        std::strcpy(digi_digi_dest, "APKORV");
        digi_pos = position_t{331000, 497500};  // 55 10.00 N 82 55.00 E
        database_ = database_file();
        digi_sat_file = database_;
        digi_sat_active = 1;
        digi_track_duration = SAT_MINUTES_MAX;
        ok_ = sat_init() == SAT_INIT_OK && predict_state().numsats == MAX_SATS;
        init_message();
    }
    ~station() {
        unlink(database_.c_str());
        set_console_sink(nullptr);
        tnc_reset();
        clear_fake_time();
    }
    bool ok() const { return ok_; }

    // SCHEDULED tracked objects: every satellite on port 1, then port 2 ...
    static void schedule() {
        init_satobject_list();
        for (int n = 0; n < SCHEDULED; ++n) {
            uidata_t asker{};
            asker.port = static_cast<int16_t>(n / MAX_SATS);
            char des[SAT_DES_SIZE];
            std::snprintf(des, sizeof des, "%s", get_amsat_des_at_index(n % MAX_SATS));
            add_satobject(des, &asker, TRACK, 1);
        }
    }
    static int scheduled() {
        int n = 0;
        for (const satobject_t* entry = satobject_list_p(); entry; entry = entry->next.get()) ++n;
        return n;
    }

   private:
    std::string database_;
    bool ok_ = false;
};

void BM_do_satellite_all_due(benchmark::State& state) {
    station s;
    if (!s.ok()) {
        state.SkipWithError("database not loaded");
        return;
    }
    station::schedule();
    for (auto _ : state) {
        state.PauseTiming();
        if (station::scheduled() < SCHEDULED) station::schedule();
        advance_fake_time(ALL_DUE);
        message_reset();
        state.ResumeTiming();
        do_satellite();
    }
    state.SetItemsProcessed(state.iterations() * SCHEDULED);
}
BENCHMARK(BM_do_satellite_all_due)->Unit(benchmark::kMillisecond);

void BM_do_satellite_none_due(benchmark::State& state) {
    station s;
    if (!s.ok()) {
        state.SkipWithError("database not loaded");
        return;
    }
    station::schedule();
    advance_fake_time(ALL_DUE);
    do_satellite();  // every object sent: the next ones are minutes away
    message_reset();
    for (auto _ : state) do_satellite();
    if (msg_list_p() != nullptr) state.SkipWithError("an object was due");
    state.SetItemsProcessed(state.iterations() * SCHEDULED);
}
BENCHMARK(BM_do_satellite_none_due);

void BM_sat_init_database(benchmark::State& state) {
    station s;
    for (auto _ : state) benchmark::DoNotOptimize(sat_init());
    if (predict_state().numsats != MAX_SATS) state.SkipWithError("database not loaded");
}
BENCHMARK(BM_sat_init_database);

}  // namespace
