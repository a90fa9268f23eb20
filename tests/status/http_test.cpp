// The status page: what the page and its JSON show of a station with a
// known position and a few stations heard around it, escaping of what came
// from the air, the answers to each method and path, the http_status line,
// and the server itself on a loopback port, driven the way the loop does.
#include "status/http.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/timer.h"
#include "digi/digipeat.h"
#include "driver/traffic.h"
#include "output/output.h"
#include "station/dx.h"
#include "station/mheard.h"
#include "status/page.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Station at 52 30.00 N 5 00.00 E. From there, in km:
//   N1ABC !5130.00N/00400.00E>  130.4 at 213
//   N2BCD !5230.00N/00400.00E>   67.6 at 271
//   N3FAR !5030.00N/00500.00E>  222.2 at 180 (the farthest: the plot's rim)
//   N4NOP >status only           no position
class StatusTest : public KorvanteTest {
   protected:
    // The base SetUp has to come first, since it resets the station and would undo the settings
    // given here. The closing console() throws away whatever these lines printed, so a test that
    // checks the console sees only its own text.
    void SetUp() override {
        KorvanteTest::SetUp();
        ini("digi_pos: 5230.00N 00500.00E");
        ini("dx_times: 1,24,all");
        // Gives each port three DX windows, which the tests find in the JSON as "1h", "24h" and
        // "all".
        ini("dx_level: 1,2 0-1000 24");  // distances up to 1000 km enter the heard list
        ini("size_heard_list: 10");
        console();
    }
    // The server goes first, while the fake clock and the console sink of the base fixture are
    // still in place.
    void TearDown() override {
        http_reset();
        KorvanteTest::TearDown();
    }
    // Feeds one frame to the traffic counters and to the heard list, without digipeating it. Ports
    // count from 0 here but from 1 on the page, so port 1 shows up as "port":2.
    static void hear(const std::string& frame, int port = 0) {
        uidata_t received = heard(frame, port);
        traffic_heard(&received);
        do_mheard(&received);
    }
    static void hear_around() {
        hear("N1ABC>APRS:!5130.00N/00400.00E>");
        hear("N2BCD>APRS:!5230.00N/00400.00E>", 1);
        hear("N3FAR>APRS:!5030.00N/00500.00E>");
        hear("N4NOP>APRS:>status only");
    }
};

// The clock is faked, so ages are exact: 90 seconds after the frames, last_heard still reads
// 10:00:00 while the age is 90 in the JSON and 00:01:30 on the page.
TEST_F(StatusTest, HeardListShowsDistanceBearingPortAndTime) {
    hear_around();
    advance_fake_time(90);
    const std::string json = status_json();
    EXPECT_THAT(json, HasSubstr("{\"call\":\"N1ABC\",\"port\":1,\"last_heard\":"
                                "\"2026-12-20T10:00:00Z\",\"age_seconds\":90,"
                                "\"distance\":130.4,\"bearing\":213}"));
    EXPECT_THAT(json, HasSubstr("{\"call\":\"N2BCD\",\"port\":2,"));
    EXPECT_THAT(json, HasSubstr("\"distance\":67.6,\"bearing\":271}"));
    // A station without a position gets null in the JSON and "-" on the page. A 0 would read as a
    // real distance, or as a bearing due north.
    EXPECT_THAT(json, HasSubstr("{\"call\":\"N4NOP\",\"port\":1,\"last_heard\":"
                                "\"2026-12-20T10:00:00Z\",\"age_seconds\":90,"
                                "\"distance\":null,\"bearing\":null}"));
    EXPECT_THAT(json, HasSubstr("\"metric\":\"km\""));

    const std::string html = status_html();
    EXPECT_THAT(html, HasSubstr("<tr><td>N1ABC</td><td class=\"n\">1</td>"
                                "<td>2026-12-20T10:00:00Z</td><td class=\"n\">00:01:30</td>"
                                "<td class=\"n\">130.4</td><td class=\"n\">213&deg;</td></tr>"));
    EXPECT_THAT(html, HasSubstr("<td>N4NOP</td><td class=\"n\">1</td><td>2026-12-20T10:00:00Z"
                                "</td><td class=\"n\">00:01:30</td><td class=\"n\">-</td>"
                                "<td class=\"n\">-</td>"));
}

TEST_F(StatusTest, DistanceShownWhereNoDxClassAdmitsIt) {
    // Beyond the 1000 km of every DX class: no DX distance, yet the
    // operator still sees where the station is.
    hear("N5FAR>APRS:!4030.00N/00500.00E>");
    // The heard list holds no distance for this station, so the page has to work it out from the
    // position. 52 30 N to 40 30 N is 12 degrees, or 720 minutes of arc at 1.852 km: 1333.4 km.
    EXPECT_EQ(mheard_list().front().distance, NO_DISTANCE);
    EXPECT_THAT(status_json(), HasSubstr("{\"call\":\"N5FAR\",\"port\":1,"));
    EXPECT_THAT(status_json(), HasSubstr("\"distance\":1333.4,\"bearing\":180}"));
    EXPECT_THAT(status_html(), HasSubstr("<title>N5FAR 1333.4 km 180&deg;</title>"));
}

// In SVG y grows downwards, so north up means that south adds to cy: N3FAR lands at 160 + 140 =
// 300. For N2BCD the radius is 67.6 / 222.2 * 140 = 42.6; the sine of 271 degrees takes cx to
// 117.4, the cosine takes 0.7 off cy, giving 159.3.
TEST_F(StatusTest, PlotPutsStationsByBearingAndDistanceNorthUp) {
    hear_around();
    const std::string html = status_html();
    ASSERT_THAT(html, HasSubstr("<svg id=\"plot\""));
    // Centre 160, rim 140 from it: the farthest, due south, on the rim.
    EXPECT_THAT(html, HasSubstr("<circle cx=\"160.0\" cy=\"300.0\" r=\"4\""));
    // 67.6 of 222.2 at 271 degrees: 42.6 to the west, a little north.
    EXPECT_THAT(html, HasSubstr("<circle cx=\"117.4\" cy=\"159.3\" r=\"4\""));
    EXPECT_THAT(html, HasSubstr("<title>N3FAR 222.2 km 180&deg;</title>"));
    EXPECT_THAT(html, HasSubstr("<title>Heard stations, farthest 222.2 km</title>"));
    // Three stations placed; the one without a position is not drawn.
    size_t placed = 0;
    // Counts the markers by their class attribute. Searching on from at + 1 steps past the match
    // just found; without it the loop would find the same one forever.
    for (size_t at = html.find("class=\"station\""); at != std::string::npos;
         at = html.find("class=\"station\"", at + 1))
        ++placed;
    EXPECT_EQ(placed, 3u);
    EXPECT_THAT(html, Not(HasSubstr("<title>N4NOP")));
}

// With nothing heard, the page must still run from doctype to closing tag, with the plot in it. It
// must also hold no script and no src attribute. The heard and frames arrays are checked as empty,
// while the content of dx is left open.
TEST_F(StatusTest, EmptyStationStillMakesAWholePage) {
    const std::string html = status_html();
    EXPECT_THAT(html, StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(html, HasSubstr("No station heard yet."));
    EXPECT_THAT(html, HasSubstr("<svg id=\"plot\""));
    EXPECT_THAT(html, HasSubstr("</html>\n"));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    EXPECT_THAT(html, Not(HasSubstr("src=")));
    EXPECT_THAT(status_json(), HasSubstr("\"heard\":[],\"dx\":["));
    EXPECT_THAT(status_json(), HasSubstr("\"frames\":[]}"));
}

TEST_F(StatusTest, BestDxPerWindowAndPort) {
    hear_around();
    // Two hours push the first round out of the 1h window but leave it inside 24h. On port 1 the
    // last hour then knows just N2BCD, so second is null, while 24h still ranks N3FAR (222.2)
    // before N1ABC (130.4). Port 2 has nothing left in its 1h window and reports null, yet "all"
    // keeps N2BCD.
    advance_fake_time(2 * 3600);
    hear("N2BCD>APRS:!5230.00N/00400.00E>");  // heard again, now on port 1 as well
    const std::string json = status_json();
    EXPECT_THAT(json, HasSubstr("{\"port\":1,\"window\":\"1h\",\"hours\":1,\"call\":\"N2BCD\","
                                "\"distance\":67.6,\"second\":null}"));
    EXPECT_THAT(json, HasSubstr("{\"port\":1,\"window\":\"24h\",\"hours\":24,\"call\":\"N3FAR\","
                                "\"distance\":222.2,\"second\":\"N1ABC\"}"));
    EXPECT_THAT(json, HasSubstr("{\"port\":2,\"window\":\"1h\",\"hours\":1,\"call\":null,"
                                "\"distance\":null,\"second\":null}"));
    EXPECT_THAT(json,
                HasSubstr("{\"port\":2,\"window\":\"all\",\"hours\":null,\"call\":\"N2BCD\","));
    EXPECT_THAT(status_html(), HasSubstr("<tr><td class=\"n\">1</td><td>24h</td><td>N3FAR</td>"
                                         "<td class=\"n\">222.2</td><td>N1ABC</td></tr>"));
}

// The first frame matches the WIDE2-2 rule and is repeated, with N0DIG where the rule says
// DIGI_CALL. The second has the same source, destination and text but came by way of N1AAA, so it
// counts as a duplicate. Port 1 therefore shows two heard, one repeated and one duplicate.
TEST_F(StatusTest, TrafficUptimeAndLinks) {
    ini("digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1");
    swap_digicall_digidest_digi();
    uidata_t received = heard("K1ABC>APRS,WIDE2-2:x");
    traffic_heard(&received);
    do_digipeat(&received);
    received = heard("K1ABC>APRS,N1AAA*,WIDE2-1:x");
    traffic_heard(&received);
    do_digipeat(&received);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, the 01:02:05 looked for on the page.
    // Uptime follows the faked clock, which has stood still since SetUp.
    advance_fake_time(3725);

    const std::string json = status_json();
    EXPECT_THAT(json, HasSubstr("\"uptime_seconds\":3725"));
    EXPECT_THAT(json, HasSubstr("{\"port\":1,\"name\":\"Port1\",\"link\":\"up\",\"binding\":"
                                "\"memory\",\"address\":\"\",\"heard\":2,\"repeated\":1,"
                                "\"sent\":{\"beacon\":0,"));
    EXPECT_THAT(json, HasSubstr("\"duplicate\":1,"));
    EXPECT_THAT(json, HasSubstr("{\"time\":\"2026-12-20T10:00:00Z\",\"port\":1,"
                                "\"direction\":\"sent\",\"origin\":\"repeated\","
                                "\"frame\":\"K1ABC\\u003eAPRS,N0DIG*,WIDE2-1:x\"}"));

    const std::string html = status_html();
    EXPECT_THAT(html, HasSubstr(", up 01:02:05,"));
    EXPECT_THAT(html, HasSubstr("<tr><th>repeated</th><td class=\"n\">1</td>"));
    EXPECT_THAT(html, HasSubstr("<tr><th>dropped: duplicate</th><td class=\"n\">1</td>"));
    EXPECT_THAT(html, HasSubstr("<td>up</td><td>memory</td>"));
}

struct EscapeCase {
    const char* legend;
    // A std::string and not a char pointer, because some inputs contain a NUL and need their
    // length given.
    std::string text;
    std::string html;
    std::string json;
};

TEST(StatusEscape, EveryByteComesOutAsAsciiAndInert) {
    const std::vector<EscapeCase> cases = {
        {"plain", "N0CALL-1>APRS:hi", "N0CALL-1&gt;APRS:hi", "N0CALL-1\\u003eAPRS:hi"},
        {"markup", "<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;",
         "\\u003cscript\\u003e\\u0026\\\"'"},
        {"backslash", "a\\b", "a\\b", "a\\\\b"},
        {"control bytes and DEL", std::string("a\x01\n\x1f\x7f", 5), "a....",
         "a\\u0001\\u000a\\u001f\\u007f"},
        {"NUL", std::string("a\0b", 3), "a.b", "a\\u0000b"},
        {"high bytes as Latin-1", "\xe9\xff\x80", "&#xE9;&#xFF;&#x80;", "\\u00e9\\u00ff\\u0080"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(html_escape(c.text), c.html) << c.legend;
        EXPECT_EQ(json_escape(c.text), c.json) << c.legend;
    }
}

// Two ways in are covered: free text, which reaches the page through the list of frames, and the
// call field, which shows up in the heard table and in the title of a plot marker. Each of these
// places has to escape for itself.
TEST_F(StatusTest, HostileTextFromTheAirIsEscapedInBothDocuments) {
    hear("K1ABC>APRS:<img src=x onerror=alert(1)>\"}]\xff");
    // A call field no decoder would give, as a last line of defence.
    uidata_t odd = heard("K2ABC>APRS:!5130.00N/00400.00E>");
    // Six characters, as many as a call without SSID. The field is overwritten after decoding,
    // since the decoded frame carries a normal call.
    std::strcpy(odd.originator, "<b>\"&'");
    do_mheard(&odd);

    const std::string html = status_html();
    EXPECT_THAT(html, HasSubstr("K1ABC&gt;APRS:&lt;img src=x onerror=alert(1)&gt;&quot;}]&#xFF;"));
    EXPECT_THAT(html, HasSubstr("<td>&lt;b&gt;&quot;&amp;&#39;</td>"));
    EXPECT_THAT(html, HasSubstr("<title>&lt;b&gt;&quot;&amp;&#39; 130.4 km"));
    EXPECT_THAT(html, Not(HasSubstr("<img")));
    EXPECT_THAT(html, Not(HasSubstr("<b>")));

    const std::string json = status_json();
    EXPECT_THAT(json, HasSubstr("K1ABC\\u003eAPRS:\\u003cimg src=x onerror=alert(1)\\u003e\\\"}]"
                                "\\u00ff\""));
    EXPECT_THAT(json, HasSubstr("{\"call\":\"\\u003cb\\u003e\\\"\\u0026'\""));
    // The whole document must be plain ASCII with nothing below a newline. The cast catches high
    // bytes where char is unsigned; where it is signed they are negative and fail the second
    // comparison.
    for (char c : json) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80 && c >= 0x0a);
}

struct AnswerCase {
    const char* method;
    const char* path;
    unsigned status;
    std::string type;
};

// Methods are matched by case, so "get" is refused with 405, and paths exactly, so a trailing
// slash, "//" and an empty path give 404. Null for both is accepted as input and expects 404, not
// 405.
TEST_F(StatusTest, OnlyGetAndHeadOfThePageAndTheJson) {
    const std::vector<AnswerCase> cases = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"HEAD", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/status.json", 200, "application/json"},
        {"HEAD", "/status.json", 200, "application/json"},
        {"POST", "/", 405, "text/plain; charset=utf-8"},
        {"PUT", "/status.json", 405, "text/plain; charset=utf-8"},
        {"DELETE", "/", 405, "text/plain; charset=utf-8"},
        {"get", "/", 405, "text/plain; charset=utf-8"},
        {"GET", "/index.html", 404, "text/plain; charset=utf-8"},
        {"GET", "/status.json/", 404, "text/plain; charset=utf-8"},
        {"GET", "//", 404, "text/plain; charset=utf-8"},
        {"GET", "", 404, "text/plain; charset=utf-8"},
        {nullptr, nullptr, 404, "text/plain; charset=utf-8"},
    };
    for (const AnswerCase& c : cases) {
        const http_reply_t reply = http_answer(c.method, c.path);
        // Null is replaced by text first, because building a std::string from a null pointer is
        // undefined.
        const std::string legend =
            std::string(c.method ? c.method : "(null)") + " " + (c.path ? c.path : "(null)");
        EXPECT_EQ(reply.status, c.status) << legend;
        EXPECT_EQ(reply.content_type, c.type) << legend;
        // This holds for HEAD as well: http_answer() returns the full body, and leaving it out is
        // up to the server, as the loopback test checks.
        EXPECT_FALSE(reply.body.empty()) << legend;
    }
    EXPECT_THAT(http_answer("GET", "/status.json").body, StartsWith("{\"station\":\"N0DIG\""));
}

struct KeywordCase {
    const char* line;
    std::string configured;  // empty: refused
    std::string said;
};

// A bare port or an empty host means 127.0.0.1. The port is what follows the last colon, which is
// why "[::1]" without a port is reported as wrong port "1]". Host names other than localhost are
// refused, and so is the short form 10.0.0.
TEST_F(StatusTest, HttpStatusLine) {
    const std::vector<KeywordCase> cases = {
        {"http_status: 8080", "127.0.0.1:8080", ""},
        {"http_status: localhost:80", "127.0.0.1:80", ""},
        {"http_status: :8081", "127.0.0.1:8081", ""},
        {"http_status: 0.0.0.0:8080", "0.0.0.0:8080", ""},
        {"http_status: 192.168.1.20:65535", "192.168.1.20:65535", ""},
        {"http_status: [::1]:9000", "[::1]:9000", ""},
        {"http_status: 0", "127.0.0.1:0", ""},
        {"http_status:", "", "Missing port on http_status: at line 7\r\n"},
        {"http_status: 65536", "",
         "Wrong port (65536) on http_status: at line 7, expected 0-65535\r\n"},
        {"http_status: 127.0.0.1:", "",
         "Wrong port () on http_status: at line 7, expected 0-65535\r\n"},
        {"http_status: 127.0.0.1:80x", "",
         "Wrong port (80x) on http_status: at line 7, expected 0-65535\r\n"},
        {"http_status: [::1]", "",
         "Wrong port (1]) on http_status: at line 7, expected 0-65535\r\n"},
        {"http_status: status.example.org:80", "",
         "Wrong address (status.example.org) on http_status: at line 7, expected a numeric IPv4 "
         "address, [IPv6 address] or localhost\r\n"},
        {"http_status: 10.0.0:80", "",
         "Wrong address (10.0.0) on http_status: at line 7, expected a numeric IPv4 address, "
         "[IPv6 address] or localhost\r\n"},
    };
    for (const KeywordCase& c : cases) {
        // Each row needs a clean start. A refused line keeps the earlier setting, so without the
        // reset a bad row would show the address of the row before it.
        http_reset();
        ini(c.line, 7);
        EXPECT_EQ(console(), c.said) << c.line;
        EXPECT_EQ(http_configured(), c.configured) << c.line;
    }
    // A refused line keeps what an earlier one set.
    http_reset();
    ini("http_status: 8080");
    ini("http_status: nowhere:1");
    console();
    EXPECT_EQ(http_configured(), "127.0.0.1:8080");
}

TEST_F(StatusTest, OffByDefault) {
    EXPECT_EQ(http_configured(), "");
    // Having nothing to start counts as success, so 1 is returned; 0 is for a server that was
    // configured but could not start.
    EXPECT_EQ(http_start(), 1);
    EXPECT_EQ(http_port(), 0);
    std::vector<pollfd> fds;
    http_poll_fds(fds);
    EXPECT_TRUE(fds.empty());
    // For poll() -1 means no time limit, so a station without the status page is never woken on
    // its account.
    EXPECT_EQ(http_timeout_ms(), -1);
    EXPECT_EQ(console(), "");
}

// ---- the server on a loopback port ------------------------------------------------

// A client socket connected to the server's port.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection from the listen queue, so this returns before the server
    // has accepted, which matters as both run in one thread. EXPECT is used because ASSERT works
    // only in functions returning void.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// What the loop does, until the server closes `client` (or a pass limit):
// poll the server's descriptor with the client's, serve, read the answer.
std::string exchange(int client, const std::string& request) {
    size_t written = 0;
    std::string answer;
    for (int pass = 0; pass < 2000; ++pass) {
        // Client and server share this thread, so a blocking send of a large request would wait
        // for a reader that never gets to run. MSG_NOSIGNAL turns a write to a closed connection
        // into an error instead of a SIGPIPE that would end the test program. After such an error
        // sending stops, but the answer is still read.
        if (written < request.size()) {
            const ssize_t n = send(client, request.data() + written, request.size() - written,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN) written = request.size();  // refused mid-way
        }
        // The list is built anew on each pass, as the server's connections come and go. The
        // client's own descriptor is added last, so the server must cope with one in the list that
        // is not its own.
        std::vector<pollfd> fds;
        http_poll_fds(fds);
        fds.push_back({client, POLLIN, 0});
        const int timeout = http_timeout_ms();
        // Waits 10 ms at most: -1 and 500 both become 10, while 3 stays 3. The 2000 passes thus
        // spend no more than about 20 seconds waiting here.
        poll(fds.data(), fds.size(), timeout < 0 || timeout > 10 ? 10 : timeout);
        http_service_polled(fds);
        char buffer[4096];
        const ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero means the server closed in good order; an error other than "nothing yet" means the
        // connection broke. Both end the exchange with what has arrived so far.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    // The descriptor is used up here, so callers can pass connect_to() directly and must not close
    // it again.
    close(client);
    return answer;
}

TEST_F(StatusTest, ServerAnswersInsideTheLoopAndRefusesWhatIsTooBig) {
    hear_around();
    // Port 0 lets the system pick a free one, so test runs do not collide; http_port() then tells
    // which it is.
    ini("http_status: 127.0.0.1:0");
    set_verbose();  // the server's own reports would show too
    ASSERT_EQ(http_start(), 1);
    ASSERT_GT(http_port(), 0);
    EXPECT_EQ(console(),
              "Status page at http://127.0.0.1:" + std::to_string(http_port()) + "/\r\n");

    // The query has to be cut off before the path is compared, since http_answer() takes only
    // exact paths. HTTP/1.0 without keep-alive makes the server close after its answer, which is
    // what ends exchange().
    const std::string json =
        exchange(connect_to(http_port()), "GET /status.json?x=1 HTTP/1.0\r\n\r\n");
    EXPECT_THAT(json, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(json, HasSubstr("Content-Type: application/json"));
    EXPECT_THAT(json, HasSubstr("\"call\":\"N3FAR\""));

    const std::string head = exchange(connect_to(http_port()), "HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(head, Not(HasSubstr("<html")));

    const std::string post = exchange(
        connect_to(http_port()), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_THAT(post, StartsWith("HTTP/1.1 405"));
    EXPECT_THAT(post, HasSubstr("Allow: GET, HEAD"));

    // A request line far beyond a connection's memory: refused, not served.
    const std::string huge = "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n";
    // Only a 200 is ruled out, so an error status and a connection closed without any answer both
    // pass.
    const std::string refused = exchange(connect_to(http_port()), huge);
    EXPECT_THAT(refused, Not(HasSubstr(" 200 ")));

    // The length of 9 is spelled out because the fourth byte is a NUL, where a plain literal would
    // end.
    const std::string garbage =
        exchange(connect_to(http_port()), std::string("\x16\x03\x01\0\xff\r\n\r\n", 9));
    EXPECT_THAT(garbage, Not(HasSubstr(" 200 ")));

    // Nothing asked changed the station.
    EXPECT_EQ(mheard_list().size(), 4u);
    // Three and not four, because hear_around() puts N2BCD on the other port.
    EXPECT_EQ(traffic_port(0).heard, 3);
}

// Serve for a while (a pass limit, not a clock): true when the server has
// closed `client` meanwhile.
bool closed_by_server(int client, int passes) {
    // Reads and drops one byte per pass, so anything the server sends before closing uses up
    // passes too. Choose the limit with that in mind.
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<pollfd> fds;
        http_poll_fds(fds);
        poll(fds.data(), fds.size(), 1);
        http_service_polled(fds);
        char byte = 0;
        const ssize_t n = recv(client, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
}

TEST_F(StatusTest, ConnectionIsClosedAtItsDeadlineHoweverBusy) {
    ini("http_status: 0");
    ASSERT_EQ(http_start(), 1);
    const int trickler = connect_to(http_port());
    const int quick = connect_to(http_port());
    // The last header line is left unfinished, so the request is never complete and the server has
    // no reason to answer.
    const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ASSERT_EQ(send(trickler, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    // These passes also let the server take in both connections before the clock moves, so both
    // get the same starting time.
    EXPECT_FALSE(closed_by_server(trickler, 20));
    EXPECT_GT(http_timeout_ms(), 0);

    advance_fake_time(HTTP_REQUEST_SECONDS - 1);
    ASSERT_EQ(send(trickler, "s", 1, 0), 1);  // still busy, one second before its end
    EXPECT_FALSE(closed_by_server(trickler, 20));
    // The extra byte must not extend the deadline: one second is left, so the wait is at most 1000
    // ms.
    EXPECT_LE(http_timeout_ms(), 1000);

    advance_fake_time(1);
    // A timeout of 0 makes poll() return at once, so the loop closes overdue connections without
    // waiting for traffic.
    EXPECT_EQ(http_timeout_ms(), 0);
    EXPECT_TRUE(closed_by_server(trickler, 200));
    EXPECT_TRUE(closed_by_server(quick, 200)) << "the same age, the same deadline";
    close(trickler);
    close(quick);

    // A new connection has its own time.
    const std::string json =
        exchange(connect_to(http_port()), "GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_THAT(json, StartsWith("HTTP/1.1 200"));
}

TEST_F(StatusTest, PortInUseIsReportedAndTheStationRunsOn) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is still zero, so the system assigns one, and getsockname() below reads
    // it back. The holder stays open until the end to keep that port taken while http_start()
    // tries it.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t size = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(address.sin_port);

    ini("http_status: " + std::to_string(port));
    EXPECT_EQ(http_start(), 0);
    EXPECT_THAT(
        console(),
        StartsWith("Can't start the status page on 127.0.0.1:" + std::to_string(port) + ": "));
    // After a failed start the server looks as if it were switched off, with no port and no
    // descriptors, so the loop can go on as usual.
    EXPECT_EQ(http_port(), 0);
    std::vector<pollfd> fds;
    http_poll_fds(fds);
    EXPECT_TRUE(fds.empty());
    close(holder);
}

}  // namespace
}  // namespace korvante::test
