// The status page server: off unless the configuration asks for it with
//
//   http_status: 8080                 loopback (127.0.0.1) port 8080
//   http_status: localhost:8080       the same
//   http_status: 0.0.0.0:8080         every IPv4 address
//   http_status: [::1]:8080           an IPv6 address, in brackets
//
// Port 0 lets the system choose; the address and port in use are reported
// at start-up ("Status page at http://...").
//
// It runs inside the one poll loop: no threads, no blocking. The daemon's
// single descriptor (an epoll set) joins the loop's poll set through
// http_poll_fds, its next timeout the loop's wait through http_timeout_ms,
// and http_service_polled does the work poll() found. Every client is
// bounded: HTTP_CONNECTIONS_MAX at once (HTTP_PER_IP_MAX from one
// address), HTTP_CONNECTION_MEMORY bytes each (a longer request line or
// header is refused by the server with an error status), and
// HTTP_TIMEOUT_SECONDS of silence closes a connection, and so does the end
// of HTTP_REQUEST_SECONDS however busy it is (a client trickling a byte
// now and then, or never reading its answer).
//
// Read-only: GET and HEAD of "/" (the page) and "/status.json"; any other
// path is 404, any other method 405. No request changes the station.
//
// Seam: libmicrohttpd in external-poll mode.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvante {

constexpr unsigned HTTP_CONNECTIONS_MAX = 16;
constexpr unsigned HTTP_PER_IP_MAX = 8;
constexpr size_t HTTP_CONNECTION_MEMORY = 32 * 1024;
constexpr unsigned HTTP_TIMEOUT_SECONDS = 10;
constexpr int16_t HTTP_REQUEST_SECONDS = 30;
constexpr unsigned HTTP_BACKLOG = 16;
constexpr int HTTP_PORT_MAX = 65535;

// Keyword handler for "http_status: [<address>:]<port>" (arguments from
// ini_token). Refusals, each dropping the line and keeping the setting:
//   "Missing port on http_status: at line %d\r\n"
//   "Wrong port (%s) on http_status: at line %d, expected 0-65535\r\n"
//   "Wrong address (%s) on http_status: at line %d, expected a numeric IPv4
//    address, [IPv6 address] or localhost\r\n"
void add_http_status();

// The address configured, as "127.0.0.1:8080" or "[::1]:8080"; empty = off.
std::string http_configured();

// Start the server when configured.
//   1  started (its address reported through say), or not configured
//   0  configured but it cannot listen there: reported through say as
//      "Can't start the status page on %s: %s, running without it\r\n"
int http_start();

// The port the server listens on, 0 when not running.
int http_port();

// The daemon's descriptor for poll() (appended to `fds`; none when off).
void http_poll_fds(std::vector<pollfd>& fds);
// Milliseconds until the server has timed work (a connection idle or at
// its deadline, to close), -1 = none.
int http_timeout_ms();
// After poll() on `fds` (which may hold others too): serve what is ready,
// close connections whose time is up. Never blocks.
void http_service_polled(std::span<const pollfd> fds);

// Build the response to one request, without the server: the status code,
// the content type and the body (for HEAD too: the server sends only its
// length). `method` and `path` as the request line carries them (the
// query string already cut off); nullptr counts as empty. 404 for a path
// other than the two, else 405 for a method other than GET and HEAD.
struct http_reply_s {
    unsigned status;  // 200, 404 or 405
    std::string content_type;
    std::string body;
};
using http_reply_t = http_reply_s;
http_reply_t http_answer(const char* method, const char* path);

// Stop the server and close its descriptors (program end).
void http_stop();
// Stopped, not configured.
void http_reset();

}  // namespace korvante
