/*
 * Parses the status page setting and serves the page through a libmicrohttpd daemon that the
 * program's own poll loop drives. add_http_status stores the address, http_start opens the daemon
 * on it, and then each loop round uses http_poll_fds and http_timeout_ms before poll() and
 * http_service_polled after it. MHD_run calls back into on_connection and on_request from there,
 * on the caller's thread, so the shared state needs no lock. on_request hands the method and path
 * to http_answer and queues what it returns.
 */
#include "status/http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/ini_line.h"
#include "core/timer.h"
#include "output/output.h"
#include "status/page.h"

namespace korvante {
namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* PAGE_PATH = "/";
constexpr const char* JSON_PATH = "/status.json";
constexpr unsigned HTTP_OK = 200;
constexpr unsigned HTTP_NOT_FOUND = 404;
constexpr unsigned HTTP_BAD_METHOD = 405;
constexpr const char* HTML_TYPE = "text/html; charset=utf-8";
constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TEXT_TYPE = "text/plain; charset=utf-8";
constexpr const char* ALLOWED_METHODS = "GET, HEAD";
// The page has no scripts and loads nothing: a browser is told so, in case
// an escape were ever missed.
constexpr const char* SECURITY_POLICY =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'none'; "
    "frame-ancestors 'none'";
constexpr size_t LOG_LINE = 256;
constexpr long long MS_PER_SECOND = 1000;

// A connection and the moment it has had its time.
struct client_s {
    MHD_Connection* connection;
    // -1 when the library gave no descriptor; cut_overdue passes over such a connection.
    int fd;
    // Set once when the connection opens and not restarted by traffic.
    digi_timer_t deadline;
    bool cut;  // shut down, the server has still to see it
};

// The setting (configured, address, text) outlives http_stop; daemon, epoll_fd and port describe
// the running server and go back to their defaults there.
struct http_state_s {
    std::vector<client_s> clients;  // at most HTTP_CONNECTIONS_MAX
    bool configured = false;
    sockaddr_storage address{};
    std::string text;  // as http_configured shows it
    MHD_Daemon* daemon = nullptr;
    int epoll_fd = -1;
    int port = 0;
} state;

// Digits only, at most HTTP_PORT_MAX. -1 = not a port.
int port_value(std::string_view text) {
    // Five digits keep the value at 99999 or less, so the sum below can't overflow. "65536" passes
    // here and is refused by the last test; "000080" is refused for its length.
    if (text.empty() || text.size() > 5) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= HTTP_PORT_MAX ? value : -1;
}

// The address part into *out; false = not one this server takes.
bool parse_address(std::string_view host, sockaddr_storage* out, std::string* shown) {
    std::string name(host);
    // Both "8080" and ":8080" arrive with an empty host. No name lookup takes place: "localhost"
    // is matched literally, and another name fails in inet_pton.
    if (name.empty() || name == "localhost") name = LOOPBACK;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        // inet_pton takes no brackets, but the shown text keeps them so that the port can follow.
        const std::string inner = name.substr(1, name.size() - 2);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
        // Only the address and family are written, so the caller must pass a zeroed structure for
        // the remaining fields.
        if (inet_pton(AF_INET6, inner.c_str(), &v6->sin6_addr) != 1) return false;
        v6->sin6_family = AF_INET6;
        *shown = name;
        return true;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    if (inet_pton(AF_INET, name.c_str(), &v4->sin_addr) != 1) return false;
    v4->sin_family = AF_INET;
    *shown = name;
    return true;
}

// Needs the family that parse_address set, as it decides which structure the port is written into.
void set_port(sockaddr_storage* address, int port) {
    if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(static_cast<uint16_t>(port));
}

void log_server(void* /*cls*/, const char* fmt, va_list args) {
    char line[LOG_LINE];
    // A longer message is cut to fit, still with its terminator.
    std::vsnprintf(line, sizeof line, fmt, args);
    // Ends the text at the first line break, as vsay adds its own. Without a line break strcspn
    // gives the index of the terminator, which is merely written again.
    line[std::strcspn(line, "\r\n")] = '\0';
    vsay("Status page: %s\r\n", line);
}

MHD_Result queue(MHD_Connection* connection, const http_reply_t& reply) {
    // The library has to copy the body: the reply is a temporary of on_request and is gone before
    // the response has been sent.
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes the library close the connection without an answer.
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    // The documents show live state, so a reload must not be served from a cache.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Content-Security-Policy", SECURITY_POLICY);
    // HTTP requires a 405 answer to name the methods that are allowed.
    if (reply.status == HTTP_BAD_METHOD)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, ALLOWED_METHODS);
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    // Gives up this function's reference only; a queued response is held by the connection until
    // it has been sent.
    MHD_destroy_response(response);
    return queued;
}

// Connections come and go through here, so each gets its deadline.
void on_connection(void* /*cls*/, MHD_Connection* connection, void** /*socket_context*/,
                   MHD_ConnectionNotificationCode code) {
    auto& clients = state.clients;
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        // The record must go with the connection: the system may reuse the descriptor number, and
        // cut_overdue would then shut down something else.
        std::erase_if(clients,
                      [connection](const client_s& c) { return c.connection == connection; });
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    client_s client{connection, info ? info->connect_fd : -1, 0, false};
    start_timer(&client.deadline, HTTP_REQUEST_SECONDS);
    clients.push_back(client);
}

// A connection past its deadline is shut down under the server's feet: it
// then sees the end of the stream and closes it the usual way. 1 = one was.
bool cut_overdue() {
    bool cut = false;
    for (client_s& client : state.clients) {
        // A connection already cut keeps its record until the server reports it closed, so it is
        // skipped here.
        if (client.cut || client.fd < 0 || is_elapsed(&client.deadline) == 0) continue;
        // shutdown and not close, because the descriptor belongs to the library, which closes it
        // itself.
        shutdown(client.fd, SHUT_RDWR);
        client.cut = true;
        cut = true;
    }
    return cut;
}

// Every request is answered at its first call, before any body is read: a
// body is never wanted, and the server closes a connection whose body it
// did not take.
MHD_Result on_request(void* /*cls*/, MHD_Connection* connection, const char* url,
                      const char* method, const char* /*version*/, const char* /*upload_data*/,
                      size_t* /*upload_data_size*/, void** /*request_state*/) {
    return queue(connection, http_answer(method, url));
}

}  // namespace

http_reply_t http_answer(const char* method, const char* path) {
    const std::string_view name = method ? method : "";
    const std::string_view where = path ? path : "";
    const bool page = where == PAGE_PATH;
    const bool json = where == JSON_PATH;
    // The path is tested before the method, so POST to an unknown path gives 404 and POST to "/"
    // gives 405.
    if (!page && !json) return {HTTP_NOT_FOUND, TEXT_TYPE, "Not found\n"};
    if (name != MHD_HTTP_METHOD_GET && name != MHD_HTTP_METHOD_HEAD)
        return {HTTP_BAD_METHOD, TEXT_TYPE, "Only GET and HEAD\n"};
    if (page) return {HTTP_OK, HTML_TYPE, status_html()};
    return {HTTP_OK, JSON_TYPE, status_json()};
}

void add_http_status() {
    const char* word = ini_token(WORD_DELIMITERS);
    if (!word) {
        say("Missing port on http_status: at line %d\r\n", linecount);
        return;
    }
    const std::string_view value = word;
    // The last colon separates the port: "[::1]:8080" gives "[::1]" and "8080". An unbracketed
    // "::1" gives host ":" and port "1", and the host is then refused.
    const size_t colon = value.rfind(':');
    // A bare IPv6 address has colons but no port after a bracket.
    const bool has_host = colon != std::string_view::npos;
    const std::string_view host = has_host ? value.substr(0, colon) : std::string_view{};
    const std::string_view port_text = has_host ? value.substr(colon + 1) : value;
    const int port = port_value(port_text);
    if (port < 0) {
        // The views are not terminated where they end, so their length goes along with the
        // pointer.
        say("Wrong port (%.*s) on http_status: at line %d, expected 0-65535\r\n",
            static_cast<int>(port_text.size()), port_text.data(), linecount);
        return;
    }
    // Parsed into locals and stored only after the last check, so a refused line can't leave half
    // a setting behind.
    sockaddr_storage address{};
    std::string shown;
    if (!parse_address(host, &address, &shown)) {
        say("Wrong address (%.*s) on http_status: at line %d, expected a numeric IPv4 address, "
            "[IPv6 address] or localhost\r\n",
            static_cast<int>(host.size()), host.data(), linecount);
        return;
    }
    set_port(&address, port);
    state.configured = true;
    state.address = address;
    state.text = shown + ":" + std::to_string(port);
}

std::string http_configured() {
    return state.configured ? state.text : std::string();
}

int http_start() {
    if (!state.configured) return 1;
    // A second start must stop the earlier daemon first, or its pointer would be overwritten and
    // its port stay taken.
    http_stop();
    // No threading flag is given, so the daemon does its work only when MHD_run is called.
    unsigned flags = MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    if (state.address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    // Cleared so that a value found after a failed start comes from that attempt and not from an
    // earlier call.
    errno = 0;
    // The logger first: the server reports through it from the next option
    // on. Each value has the exact type the server reads for its option.
    const auto* address = reinterpret_cast<const sockaddr*>(&state.address);
    // The port argument is 0 because the address passed with MHD_OPTION_SOCK_ADDR carries the
    // port.
    state.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, on_request, nullptr,             //
                                    MHD_OPTION_EXTERNAL_LOGGER, log_server, nullptr,             //
                                    MHD_OPTION_SOCK_ADDR, address,                               //
                                    MHD_OPTION_CONNECTION_LIMIT, HTTP_CONNECTIONS_MAX,           //
                                    MHD_OPTION_PER_IP_CONNECTION_LIMIT, HTTP_PER_IP_MAX,         //
                                    MHD_OPTION_CONNECTION_MEMORY_LIMIT, HTTP_CONNECTION_MEMORY,  //
                                    MHD_OPTION_CONNECTION_TIMEOUT, HTTP_TIMEOUT_SECONDS,         //
                                    MHD_OPTION_LISTEN_BACKLOG_SIZE, HTTP_BACKLOG,                //
                                    MHD_OPTION_STRICT_FOR_CLIENT, 1,                             //
                                    MHD_OPTION_NOTIFY_CONNECTION, on_connection, nullptr,        //
                                    MHD_OPTION_END);
    if (!state.daemon) {
        // Saved before say is called, which may change errno.
        const int error = errno;
        say("Can't start the status page on %s: %s, running without it\r\n", state.text.c_str(),
            error ? std::strerror(error) : "the server refused to start");
        return 0;
    }
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(state.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(state.daemon, MHD_DAEMON_INFO_BIND_PORT);
    state.epoll_fd = epoll ? epoll->epoll_fd : -1;
    // Asked from the daemon because a configured port 0 becomes a real one only on binding.
    state.port = bound ? bound->port : 0;
    // Without this descriptor the poll loop would not learn of new requests, so the daemon is not
    // kept.
    if (state.epoll_fd < 0) {
        http_stop();
        say("Can't start the status page on %s: no descriptor to wait on, running without it\r\n",
            state.text.c_str());
        return 0;
    }
    // Drops the configured port, which may be 0, so that the line can show the port in use.
    const std::string host = state.text.substr(0, state.text.rfind(':'));
    say("Status page at http://%s:%d/\r\n", host.c_str(), state.port);
    return 1;
}

int http_port() {
    return state.daemon ? state.port : 0;
}

void http_poll_fds(std::vector<pollfd>& fds) {
    if (state.daemon) fds.push_back({state.epoll_fd, POLLIN, 0});
}

// Takes the nearest of the server's own timeout and the deadlines of the open connections. With
// 10000 ms from the server and a connection with 4 seconds left the result is 4000.
int http_timeout_ms() {
    if (!state.daemon) return -1;
    long long wait = -1;
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (MHD_get_timeout(state.daemon, &timeout) == MHD_YES)
        wait = static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, INT_MAX));
    for (const client_s& client : state.clients) {
        // The deadline of a cut connection has passed, so counting it would give 0 and keep the
        // loop spinning until the server closed it.
        if (client.cut) continue;
        // A deadline already passed gives 0: poll() returns at once and http_service_polled cuts
        // the connection.
        const long long left = std::max(0L, timer_left(&client.deadline)) * MS_PER_SECOND;
        if (wait < 0 || left < wait) wait = left;
    }
    return static_cast<int>(std::min<long long>(wait, INT_MAX));
}

void http_service_polled(std::span<const pollfd> fds) {
    if (!state.daemon) return;
    bool ready = false;
    for (const pollfd& fd : fds)
        if (fd.fd == state.epoll_fd && fd.revents != 0) ready = true;
    // The server has to run in this same round to notice the shutdown, even if poll() reported
    // nothing.
    if (cut_overdue()) ready = true;
    // While the server keeps a timeout it must run after every wait.
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (ready || MHD_get_timeout(state.daemon, &timeout) == MHD_YES) MHD_run(state.daemon);
}

// May be called with no daemon running, as http_start does before a first start. The setting is
// kept, so the server can be started again.
void http_stop() {
    if (state.daemon) MHD_stop_daemon(state.daemon);
    state.daemon = nullptr;
    state.epoll_fd = -1;
    state.port = 0;
}

void http_reset() {
    // Stopping comes first, since the assignment below would lose the daemon pointer.
    http_stop();
    state = http_state_s{};
}

}  // namespace korvante
