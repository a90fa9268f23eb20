// Cost of recv_message per received frame: a frame that is no message to
// the station (what nearly every frame is), a question answered from a
// message file of 1,000 entries (the last one matches), and an
// acknowledgement of the oldest entry of a full queue (100 entries with
// ids and their acknowledgements: the whole queue is walked).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/main.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/tnc.h"

namespace {

using namespace korvante;

constexpr std::time_t BENCH_START = 1797760800;
constexpr int FILE_ENTRIES = 1000;

uidata_t heard_frame(const char* from, const std::string& info) {
    uidata_t frame{};
    frame.distance = LOCAL;
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    std::strcpy(frame.originator, from);
    frame.orig_flags = FLAGS_USED;
    std::strcpy(frame.destination, "APRS");
    frame.dest_flags = FLAGS_UNUSED;
    frame.size = static_cast<int16_t>(info.copy(frame.data, MAX_DATA));
    return frame;
}

class station {
   public:
    station() {
        set_fake_time(BENCH_START);
        station_reset();
        set_console_sink([](std::string_view) {});
        set_message_stop_handler([](int) {});
        tnc_use_memory_ports(1);
        std::strcpy(digi_digi_call, "N0DIG");
        std::strcpy(digi_digi_dest, "APKORV");
    }
    ~station() {
        if (!file_.empty()) unlink(file_.c_str());
        set_console_sink(nullptr);
        tnc_reset();
        clear_fake_time();
    }
    // A message file of `entries` questions q0000, q0001, ... each with one answer.
    void message_file(int entries) {
        const char* folder = std::getenv("TMPDIR");
        file_ = std::string(folder && *folder ? folder : "/tmp") + "/korvante_bench_messages_" +
                std::to_string(getpid());
        std::ofstream out(file_);
        char line[64];
        for (int i = 0; i < entries; ++i) {
            std::snprintf(line, sizeof line, "?q%04d\nAnswer number %d\n", i, i);
            out << line;
        }
        out.close();
        digi_message_file = file_;
        init_message();
    }

   private:
    std::string file_;
};

void BM_recv_message_not_for_us(benchmark::State& state) {
    station s;
    uidata_t position = heard_frame("N1ABC", "!5230.50N/00455.00E>PHG2360 a position");
    uidata_t other = heard_frame("N1ABC", ":N2XYZ    :a message to another station{12");
    uidata_t* frames[] = {&position, &other};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recv_message(frames[i]));
        i ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_recv_message_not_for_us);

void BM_recv_message_answered_from_file(benchmark::State& state) {
    station s;
    s.message_file(FILE_ENTRIES);
    digi_message_keep_time = 0;  // every copy is new, so every copy is answered
    char question[32];
    std::snprintf(question, sizeof question, ":N0DIG    :q%04d{12", FILE_ENTRIES - 1);
    uidata_t frame = heard_frame("N1ABC", question);
    for (auto _ : state) {
        benchmark::DoNotOptimize(recv_message(&frame));
        state.PauseTiming();
        message_reset();  // the queue would fill up otherwise
        state.ResumeTiming();
    }
    if (msg_list_p() != nullptr) state.SkipWithError("queue not emptied");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_recv_message_answered_from_file);

void BM_recv_message_ack_full_queue(benchmark::State& state) {
    station s;
    uidata_t request = heard_frame("N1ABC", ":N0DIG    :x");
    for (int i = 0; i < MESSAGE_IDS; ++i) {
        send_ack("1", &request);
        send_message(ACK, 1, "an answer waiting for its acknowledgement", &request);
    }
    const message_t* oldest = msg_list_p();
    while (oldest->next) oldest = oldest->next.get();
    const std::string ack = ":N0DIG    :ack" + std::to_string(oldest->id);
    uidata_t frame = heard_frame("N1ABC", ack);
    for (auto _ : state) benchmark::DoNotOptimize(recv_message(&frame));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_recv_message_ack_full_queue);

}  // namespace
