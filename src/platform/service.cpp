/*
 * Builds newline-separated assignments and hands them to the service manager through sd_notify, or
 * does nothing in a build without that library. service_ready works out the keep-alive interval
 * and starts a timer; do_service_keepalive then sends and restarts it whenever that timer has
 * elapsed. One file-wide state holds the interval, the timer and the said-once flag, and an
 * interval of 0 switches the keep-alive functions off.
 */
#include "platform/service.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "output/output.h"

#ifdef KORVANTE_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace korvante {
namespace {

constexpr uint64_t USEC_PER_SECOND = 1'000'000;

struct service_state {
    int keepalive_seconds = 0;  // 0: no watchdog
    digi_timer_t keepalive{};
    bool failure_said = false;  // a failed notification is said once
} state;

// 1 = sent, 0 = nobody to tell or it failed.
int notify(const std::string& text) {
#ifdef KORVANTE_HAVE_SYSTEMD
    // The 0 leaves NOTIFY_SOCKET in the environment, so the later status, keep-alive and stopping
    // messages still find the manager.
    const int result = sd_notify(0, text.c_str());
    if (result > 0) {
        // A message that gets through re-arms the report, so the next failure is said again.
        state.failure_said = false;
        return 1;
    }
    if (result < 0 && !state.failure_said) {
        say("Can't notify the service manager: %s\r\n", std::strerror(-result));
        state.failure_said = true;
    }
    return 0;
#else
    (void)text;
    return 0;
#endif
}

std::string with_status(const char* head, const char* status) {
    std::string text = head;
    if (status && *status) {
        if (!text.empty()) text += '\n';
        text += "STATUS=";
        // One line: a new line would start another assignment.
        for (const char* p = status; *p; ++p) text += (*p == '\n' || *p == '\r') ? ' ' : *p;
    }
    return text;
}

// Half the watchdog time the manager asked for, 0 without one.
int watchdog_half_seconds() {
#ifdef KORVANTE_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
    // Whole seconds, rounded down: 30,000,000 usec gives 15, while 1,500,000 usec gives 0 and is
    // raised to 1, because 0 would mean no watchdog.
    const uint64_t half = usec / 2 / USEC_PER_SECOND;
    if (half < 1) return 1;
    if (half > static_cast<uint64_t>(SERVICE_KEEPALIVE_MAX_SECONDS))
        return SERVICE_KEEPALIVE_MAX_SECONDS;
    return static_cast<int>(half);
#else
    return 0;
#endif
}

}  // namespace

int service_built_in() {
#ifdef KORVANTE_HAVE_SYSTEMD
    return 1;
#else
    return 0;
#endif
}

int service_ready(const char* status) {
    state.keepalive_seconds = watchdog_half_seconds();
    if (state.keepalive_seconds > 0)
        start_timer(&state.keepalive, static_cast<int16_t>(state.keepalive_seconds));
    return notify(with_status("READY=1", status));
}

std::string service_running_text(int ports, const std::string& trouble) {
    std::string text =
        "Running, " + std::to_string(ports) + (ports == 1 ? " radio port" : " radio ports");
    if (!trouble.empty()) text += "; " + trouble;
    return text;
}

int service_status(const char* status) {
    if (!status || !*status) return 0;
    return notify(with_status("", status));
}

void do_service_keepalive() {
    if (state.keepalive_seconds == 0 || !is_elapsed(&state.keepalive)) return;
    notify("WATCHDOG=1");
    start_timer(&state.keepalive, static_cast<int16_t>(state.keepalive_seconds));
}

int service_next_due(digi_timer_t* due_p) {
    if (state.keepalive_seconds == 0) return 0;
    *due_p = state.keepalive;
    return 1;
}

int service_keepalive_seconds() {
    return state.keepalive_seconds;
}

void service_stopping(const char* status) {
    // With the interval at 0, do_service_keepalive returns at once and service_next_due reports
    // nothing, even if the loop makes more turns.
    state.keepalive_seconds = 0;
    notify(with_status("STOPPING=1", status));
}

void service_reset() {
    state = service_state{};
}

}  // namespace korvante
