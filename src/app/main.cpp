#include "app/main.h"

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/wait.h"
#include "beacon/send.h"
#include "config/read_ini.h"
#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/keep.h"
#include "digi/limit.h"
#include "digi/preempt.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "driver/traffic.h"
#include "message/command.h"
#include "message/message.h"
#include "message/query.h"
#include "message/reply.h"
#include "output/output.h"
#include "platform/console.h"
#include "platform/devices.h"
#include "platform/ibmcom.h"
#include "platform/parport.h"
#include "platform/service.h"
#include "platform/tnc.h"
#include "sat/predict.h"
#include "sat/sat.h"
#include "sensor/telemetr.h"
#include "sensor/wx.h"
#include "serial/serial.h"
#include "station/dx.h"
#include "station/mheard.h"
#include "status/http.h"

namespace korvante {
namespace {

constexpr int EXIT_STARTUP_FAILURE = -1;
constexpr int KB_LINE = 128;  // longest typed line
constexpr const char* DEFAULT_INI = "korvante.ini";
constexpr const char* SYSTEM_INI = "/etc/korvante/korvante.ini";
// Each of these ends the program the way leave() does.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t stop_requested = 0;

struct options {
    int verbose = 0;
    int display_activity = 0;
    int display_dx = 0;
    int help = 0;
    int long_help = 0;  // --help: the man pages named too
    int version = 0;
    int check = 0;  // --check: read the configuration, open nothing, stop
    int errflg = 0;
    const char* ini_name = nullptr;
};

// The terminal gets its own mode back first, so the message reads right.
int fail(const char* message) {
    serial_exit();
    console_restore();
    std::fputs(message, stderr);
    return EXIT_STARTUP_FAILURE;
}

bool is_option(const char* arg) {
    return std::strlen(arg) == 2 && (arg[0] == '-' || arg[0] == '/');
}

// "--word": what a Linux operator types. "-vv" stays a file name.
bool is_long_option(const char* arg) {
    return std::strncmp(arg, "--", 2) == 0 && arg[2] != '\0';
}

// 1 = parsing stops here (--help, --version).
int parse_long_option(const char* arg, options& opt) {
    if (std::strcmp(arg, "--help") == 0) {
        opt.help = opt.long_help = 1;
        return 1;
    }
    if (std::strcmp(arg, "--version") == 0) {
        opt.version = 1;
        return 1;
    }
    if (std::strcmp(arg, "--check") == 0) {
        opt.check = 1;
    } else {
        std::fputs("Invalid argument on commandline.\n", stderr);
        opt.errflg++;
    }
    return 0;
}

options parse_command_line(int argc, char** argv) {
    options opt;
    int i = 1;
    for (; i < argc && (is_option(argv[i]) || is_long_option(argv[i])); ++i) {
        if (is_long_option(argv[i])) {
            if (parse_long_option(argv[i], opt)) return opt;
            continue;
        }
        switch (argv[i][1]) {
            case 'v':
            case 'V':
                opt.verbose = 1;
                set_verbose();
                break;
            case 'a':
            case 'A':
                opt.display_activity = 1;
                set_display_activity();
                break;
            case 'd':
            case 'D':
                opt.display_dx = 1;
                set_display_dx();
                break;
            case 'h':
            case 'H':
                opt.help = 1;
                return opt;
            default:
                std::fputs("Invalid argument on commandline.\n", stderr);
                opt.errflg++;
        }
    }
    if (argc - i > 1) {
        std::fputs("Commandline error.\n", stderr);
        opt.errflg++;
    }
    if (i < argc) opt.ini_name = argv[i];
    return opt;
}

// A name given is opened as written, relative to the working directory.
// Without one: korvante.ini here when it exists, else the system's one.
std::string ini_path(const char* name) {
    if (name) return name;
    return access(DEFAULT_INI, F_OK) == 0 ? DEFAULT_INI : SYSTEM_INI;
}

// TZ from the configured offset when the environment has none. POSIX
// writes the offset west of UTC, so the sign is inverted; a fraction of an
// hour is written as minutes.
void set_time_zone() {
    if (std::getenv("TZ")) return;
    float offset = digi_utc_offset;
    char sign = offset > 0 ? '-' : '+';
    int minutes = static_cast<int>(offset > 0 ? offset * 60 + 0.5f : -offset * 60 + 0.5f);
    char zone[40];
    if (minutes % 60)
        std::snprintf(zone, sizeof zone, "UTC%c%d:%02d", sign, minutes / 60, minutes % 60);
    else
        std::snprintf(zone, sizeof zone, "UTC%c%d", sign, minutes / 60);
    setenv("TZ", zone, 1);
    tzset();
}

void on_signal(int signal_number) {
    leave(signal_number);
}

void install_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : STOP_SIGNALS) sigaction(signal_number, &action, nullptr);
}

// Until the loop's handlers are installed a signal still ends the program
// at once, but not with the terminal left raw.
void on_startup_signal(int signal_number) {
    serial_close_all();
    console_restore();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_startup_signals() {
    struct sigaction action {};
    action.sa_handler = on_startup_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : STOP_SIGNALS) sigaction(signal_number, &action, nullptr);
}

// ---- keyboard ---------------------------------------------------------------

struct keyboard_line {
    char kb_command[KB_LINE + 1] = {};
    int kb_pos = 0;
} kb;

void echo(const char* text) {
    console_write(text);
}

// 1 = ALT-X: leave the loop.
int handle_alt_key(int scan_code) {
    switch (scan_code) {
        case SCAN_ALT_X:
            return 1;
        case SCAN_ALT_T:
            toggle_tnclogging();
            break;
        case SCAN_ALT_A:
            toggle_display_activity();
            break;
        case SCAN_ALT_D:
            dos_shell();
            break;
        case SCAN_ALT_H:
            display_key_help();
            break;
        case SCAN_ALT_L:
            toggle_logging();
            break;
        case SCAN_ALT_V:
            toggle_verbose();
            break;
        case SCAN_ALT_B:
            send_all(BEACON);
            break;
        default:
            break;
    }
    return 0;
}

// One key. 1 = leave the loop.
int handle_key(int key) {
    if (key == KEY_EXTENDED) return handle_alt_key(kbhit() ? getkey() : 0);
    if (key >= 0x20 && key <= 0x7F) {
        if (kb.kb_pos < KB_LINE) {
            char c[2] = {static_cast<char>(key), 0};
            echo(c);
            kb.kb_command[kb.kb_pos++] = static_cast<char>(key);
        }
    } else if (key == KEY_CR) {
        echo("\r\n");
        kb.kb_command[kb.kb_pos] = 0;
        kb.kb_pos = 0;
        internal_message(kb.kb_command);
        display_separator();
    } else if (key == KEY_BACKSPACE && kb.kb_pos > 0) {
        kb.kb_pos--;
        echo("\b \b");
    }
    return 0;
}

// ---- the loop ---------------------------------------------------------------

// One pass. Returns 1 to leave the loop.
int main_pass(uidata_t* uidata) {
    switch (get_uidata(uidata)) {
        case 1:
            traffic_heard(uidata);
            dump_uidata_from(uidata);
            if (recv_message(uidata) == 0)
                do_digipeat(uidata);
            else
                traffic_dropped(uidata->port, DROP_FOR_STATION);
            do_mheard(uidata);
            display_separator();
            break;
        case 2:
            traffic_heard(uidata);
            traffic_dropped(uidata->port, DROP_NOT_HANDLED);
            display_separator();
            break;
        case 3:
            traffic_dropped(uidata->port, DROP_MALFORMED);
            display_separator();
            break;
        default:
            break;
    }
    execute_ini_cmd();
    if (kbhit() && handle_key(getkey())) return 1;
    if (digi_sat_active == 1) do_satellite();
    do_send();
    do_telemetry();
    update_wx_var();
    do_messages();
    do_queries();
    do_serial();
    return 0;
}

// The modules that keep timers, each by its next-due function: one line
// per module. (The port bindings' retries and replay times count in
// milliseconds: tnc_timeout_ms. The duplicate memory expires items when it
// is next asked and the logs reopen when next written, so neither needs
// the loop to wake.)
constexpr next_due_t TIMED_MODULES[] = {
    send_next_due,    telemetry_next_due, wx_next_due,  message_next_due,
    query_next_due,   serial_next_due,    sat_next_due,
    service_next_due,  // the watchdog's keep-alive
};

// How long poll() may sleep when nothing is at hand.
int idle_wait_ms() {
    const int to_next_second = ms_to_next_tick();
    const digi_timer_t now = my_time();
    std::array<digi_timer_t, std::size(TIMED_MODULES)> dues{};
    size_t count = 0;
    for (next_due_t next_due : TIMED_MODULES)
        if (next_due(&dues[count]) == 1) {
            // A wall alarm as the moment on the timer scale it is due at.
            dues[count] = timer_due(dues[count]);
            ++count;
        }
    // Millisecond waits of their own: the port bindings' and the status page's.
    const int tnc_ms = tnc_timeout_ms();
    const int http_ms = http_timeout_ms();
    const int other_ms = tnc_ms < 0 ? http_ms : http_ms < 0 ? tnc_ms : std::min(tnc_ms, http_ms);
    return wait_ms(std::span(dues.data(), count), now, to_next_second, other_ms);
}

// While frames or keys are queued, a pass takes the next one without
// asking poll(): a burst then costs little more than its sends. Every so
// many passes the loop still looks, so keys, links and timers are seen.
constexpr int PASSES_WITHOUT_POLL = 32;
// poll() failing for good must not spin the loop.
constexpr int POLL_FAILURE_PAUSE_MS = 1000;

struct loop_s {
    std::vector<pollfd> fds;
    int passes_without_poll = 0;
    bool poll_failing = false;  // reported, not working again yet
};

constexpr long NS_PER_MS = 1'000'000;

timespec as_timespec(int ms) {
    return timespec{ms / MS_PER_SECOND, static_cast<long>(ms % MS_PER_SECOND) * NS_PER_MS};
}

void pause_ms(int ms) {
    const timespec pause = as_timespec(ms);
    nanosleep(&pause, nullptr);  // a signal ends it early, which is what leave() wants
}

// Said once until poll() works again; meanwhile the loop pauses instead of
// waiting on the descriptors, then reads what the links have.
void poll_failed(loop_s& loop, int error, int timeout) {
    if (!loop.poll_failing)
        say("Can't wait for the ports and the keyboard (%s), looking once a second\r\n",
            std::strerror(error));
    loop.poll_failing = true;
    pause_ms(std::min(timeout, POLL_FAILURE_PAUSE_MS));
    tnc_service();
}

// poll() that a stop signal ends even when it came just before: signals
// are held back from the last look at stop_requested until ppoll() lets
// them in, so none can slip in between and leave the loop asleep for its
// whole timeout. -1 with errno as poll() gives; EINTR when a signal came.
// A look that does not sleep needs no such care.
int wait_unless_stopped(std::vector<pollfd>& fds, int timeout_ms) {
    if (timeout_ms == 0) return poll(fds.data(), fds.size(), 0);
    sigset_t all{}, before{};
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    int ready = -1;
    int error = EINTR;
    if (!stop_requested) {
        const timespec timeout = as_timespec(timeout_ms);
        ready = ppoll(fds.data(), fds.size(), &timeout, &before);
        error = errno;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return ready;
}

// Wait for a frame, a key or the next due timer; not at all while a frame,
// a key or a start-up command is waiting already.
void wait_for_work(loop_s& loop) {
    const bool at_hand =
        tnc_frame_waiting() || kbhit() || ini_cmd_pending() || serial_data_waiting();
    if (at_hand && ++loop.passes_without_poll < PASSES_WITHOUT_POLL) return;
    loop.passes_without_poll = 0;
    loop.fds.clear();
    tnc_poll_fds(loop.fds);
    http_poll_fds(loop.fds);
    serial_poll_fds(loop.fds);  // before the keyboard: it is the last one
    const int kb_fd = keyboard_fd();
    if (kb_fd >= 0) loop.fds.push_back({kb_fd, POLLIN, 0});
    const int timeout = at_hand ? 0 : idle_wait_ms();
    const int ready = wait_unless_stopped(loop.fds, timeout);
    if (ready < 0) {
        if (errno != EINTR) poll_failed(loop, errno, timeout);
        return;
    }
    loop.poll_failing = false;
    tnc_service_polled(loop.fds);
    http_service_polled(loop.fds);
    serial_polled(loop.fds);
    if (kb_fd >= 0 && ready > 0) {
        const short revents = loop.fds.back().revents;
        if (revents & POLLIN)
            keyboard_service(false);
        else if (revents & (POLLHUP | POLLERR | POLLNVAL))
            keyboard_service(true);
    }
}

int main_loop() {
    uidata_t uidata{};
    loop_s loop;
    tnc_start();
    while (!stop_requested) {
        wait_for_work(loop);
        if (stop_requested) break;
        if (main_pass(&uidata)) break;
        do_service_keepalive();
    }
    service_stopping("Stopping");
    http_stop();
    serial_exit();
    console_restore();
    output_close();
    return 0;
}

// An acknowledged remote exit ends the program at once, with the status
// the request chose; the terminal gets its mode back and the logs close.
void stop_program(int status) {
    service_stopping("Stopping on a remote exit command");
    http_stop();
    serial_exit();
    console_restore();
    output_close();
    std::fflush(stdout);
    std::exit(status);
}

// __DATE__ pads a day below 10 with a blank: "Dec  1 2026".
std::string build_date() {
    std::string date = __DATE__;
    if (date[4] == ' ') date[4] = '0';
    return date;
}

// --help: the -h text, then what a Linux operator needs beside it.
void display_long_help() {
    display_help();
    say("Beside these:\r\n"
        "  --help            this text\r\n"
        "  --version         the version and the build date\r\n"
        "  --check [<file>]  read the configuration as a start would, open no port,\r\n"
        "                    send nothing; exit status 0 only when no line was refused\r\n"
        "\r\nManual pages: korvante(8), korvante.ini(5).\r\n");
}

// The end of --check, where a start would say it runs: every message has
// been printed. 0 = nothing refused, 1 = something was.
int check_result(const std::string& ini_file, bool ports_declared, long said_after_reading) {
    const int refused = ini_refused_lines();
    // Said by the steps a start takes after the reading (a message file
    // that cannot be read, say).
    const long others = said_count() - said_after_reading;
    say("%s: %d lines, %d refused%s\r\n", ini_file.c_str(), linecount, refused,
        others > 0 ? ", and start-up messages" : "");
    return ports_declared && refused == 0 && others <= 0 ? 0 : 1;
}

}  // namespace

void leave(int /*signal_number*/) {
    stop_requested = 1;
}

void station_wire() {
    set_codec_report([](const char* text) { vsay("%s", text); });
    set_mac_binding(tnc_binding());
    set_broadcast_handler(
        [](broadcast_t query) { send_all(query == BROADCAST_APRS ? BEACON : WX); });
    set_auto_message_handler(auto_message);
    set_message_stop_handler(stop_program);
    set_telemetry_handlers(telemetry_sources, telemetry_response);
    set_wx_format_handler(wx_format);
    set_satellite_handlers(send_autoreply_sat, send_autoreply_sat_list, send_autoreply_utle);
}

void station_reset() {
    output_reset();
    genlib_reset();
    reset_settings();
    ini_line_reset();
    ports_reset();
    mac_reset();
    devices_reset();
    parport_reset();
    serial_reset();
    call_reset();
    keep_reset();
    digipeat_reset();
    limit_reset();
    preempt_reset();
    send_reset();
    telemetry_reset();
    wx_reset();
    mheard_reset();
    dx_reset();
    message_reset();
    query_reset();
    command_reset();
    predict_reset();
    sat_reset();
    tnc_reset();
    keyboard_reset();
    traffic_reset();
    http_reset();
    station_wire();
}

void dos_shell() {
    say("Shell to DOS, type exit to return to KORVANTE\r\n");
    display_separator();
    char cwd[4096];
    bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
    const char* shell = std::getenv("COMSPEC");
    if (!shell || !*shell) shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";

    console_restore();
    // Like system(): the shell owns the keyboard's Ctrl-C while it runs.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t child = fork();
    if (child == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        execl(shell, shell, static_cast<char*>(nullptr));
        std::fprintf(stderr, "%s: %s\n", shell, std::strerror(errno));
        _exit(127);
    }
    if (child < 0) {
        say("Can't start %s: %s\r\n", shell, std::strerror(errno));
    } else {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    console_resume();
    if (have_cwd && chdir(cwd) != 0) say("Can't return to %s: %s\r\n", cwd, std::strerror(errno));

    tnc_service();
    mac_drain();
    say("Welcome back to KORVANTE, running\r\n");
    display_separator();
}

int korvante_main(int argc, char** argv) {
    // A console or log reader that went away must not end the station.
    std::signal(SIGPIPE, SIG_IGN);
    // Serial devices get their settings back on a way out that forgot them.
    std::atexit(serial_close_all);
    station_wire();
    if (!set_progname_and_path(argc > 0 ? argv[0] : "korvante"))
        return fail("Out of memory while copying program-path or name\n");

    options opt = parse_command_line(argc, argv);
    if (opt.help) {
        if (opt.long_help)
            display_long_help();
        else
            display_help();
        return 0;
    }
    if (opt.version) {
        std::printf("KORVANTE %s, built %s\n", KORVANTE_VERSION, build_date().c_str());
        return 0;
    }
    if (opt.errflg) {
        std::fprintf(stderr, "Usage: %s [-h] | [-v] [-a] [-d] [<korvante.ini>]\n", get_progname());
        return EXIT_STARTUP_FAILURE;
    }

    // Under systemd the journal gets lines of text.
    console_use_journal();
    // A check leaves the terminal, the logs and the ports alone.
    if (opt.check) {
        hold_logs();
        serial_hold_devices();
    }
    // Raw from here on: texts carry their own CR LF, the terminal adds none.
    if (!opt.check) {
        install_startup_signals();
        console_open();
    }

    // Bare names in the configuration are taken from beside it.
    std::string ini_file = ini_path(opt.ini_name);
    set_config_folder(ini_file.c_str());
    // The radio ports are declared in the configuration: read them first.
    if (!tnc_read_declarations(ini_file.c_str()))
        return fail("Missing/wrong mandatory settings in .ini file\n");
    // A check declares the ports and opens none; it reads on after a
    // declaration fault, so that every message is seen.
    const bool ports_declared = opt.check ? tnc_check_declarations() == 1 : init_mac() == 1;
    if (!ports_declared && !opt.check) {
        tnc_report_declarations();  // a refused tnc: line may be the reason
        return fail("Can't find AX25_MAC in memory!\n");
    }
    tnc_report_bindings();
    vsay("AX25_MAC has %d active ports\r\n", mac_ports());

    if (read_ini(ini_file.c_str()) != 1)
        return fail("Missing/wrong mandatory settings in .ini file\n");
    const long said_after_reading = said_count();
    set_time_zone();
    if (digi_sat_active == 1) {
        switch (sat_init()) {
            case SAT_INIT_QTH_FAILED:
                return fail("Unable to load QTH data from the .ini file\n");
            case SAT_INIT_NO_DATABASE:
                return fail(("Unable to load satellite database: " + digi_sat_file + "\n").c_str());
            default:
                asay("QTH data and satellite database successfully loaded.\r\n");
                break;
        }
    }

    init_message();
    if (digi_sat_active == 1) init_satobject_list();
    if (opt.check) return check_result(ini_file, ports_declared, said_after_reading);

    // Counting and the uptime start here; the page is an extra: a port it
    // cannot listen on is reported and the station runs on without it.
    traffic_reset();
    http_start();
    // The first weather samples before any frame can ask for a report.
    update_wx_var();

    // Before the banner: whoever reads it may signal at once.
    install_signals();
    if (opt.verbose)
        say("KORVANTE running, use ALT-X or send a SIGINT signal (usually Ctrl-C) to exit\r\n");
    else
        say("KORVANTE running in non-verbose mode, use ALT-X or send a SIGINT signal\r\n"
            "(usually Ctrl-C) to exit\r\n");
    if (opt.display_activity) say("KORVANTE will display honored and ignored requests\r\n");
    if (opt.display_dx) say("KORVANTE will display its internal DX information\r\n");
    display_separator();
    service_ready(service_running_text(mac_ports(), "").c_str());
    return main_loop();
}

}  // namespace korvante
