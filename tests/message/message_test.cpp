// Messages to the station and the outgoing queue: the addressee tests,
// third-party headers, hop limit, acknowledgements, the id pool, the queue
// schedules (fake clock), message paths, keyboard lines, automessages and
// the shutdown handshake.
#include "message/message.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "beacon/send.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/keep.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;
using ::testing::HasSubstr;
using ::testing::Not;

using Lines = std::vector<std::string>;

int stop_status = -1;  // what the stop handler was given; -1 = not called
int stop_calls = 0;
// Records the stop instead of ending the process, so a test can go on afterwards and check both
// the status and how often a stop was asked for.
void record_stop(int status) {
    stop_status = status;
    ++stop_calls;
}

// Makes the carriage return visible, so an expected text shows whether an entry ends in one:
// "hi\r" becomes "hi<CR>". Reading ends at the first NUL.
std::string shown(const char* text) {
    std::string out;
    for (const char* c = text; *c; ++c)
        out += *c == '\r' ? std::string("<CR>") : std::string(1, *c);
    return out;
}

// Fixture that drives the message code on a fake clock. Times in the tests are seconds after
// start_, and now_ is the next second run_until will serve. Frames go in through receive() or
// parse_message(), queued entries are read with queue() and acks(), and transmitted frames are
// collected from the memory TNC with sent() or run_until().
class MessageTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        set_message_stop_handler(record_stop);
        // These two are file-level variables and outlive a test, so a stop recorded by the
        // previous one has to be wiped here.
        stop_status = -1;
        stop_calls = 0;
        // Read after the base class has set up, since every second given to at() and run_until()
        // is counted from this value.
        start_ = calendar_time();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep tests that run at the same time from sharing a
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korvante_message_") + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    // The message file of the test, read as init_message reads it.
    void message_file(const std::string& content) {
        std::string path = (dir_ / "messages.txt").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before init_message() opens it. Binary mode leaves the line ends as written.
        std::ofstream(path, std::ios::binary) << content;
        digi_message_file = path;
        init_message();
        // console() hands over the output gathered since its last call, so calling it without
        // using the result drops the start-up text and the test sees only its own.
        console();
    }

    // A frame heard on `port` (from 1) through recv_message.
    static int receive(const std::string& frame, int port = 1) {
        // Callers count ports from 1, the record from 0. The record is a local one, so a test that
        // wants to look at it afterwards has to call recv_message() itself.
        uidata_t record = heard(frame, port - 1);
        return recv_message(&record);
    }

    // The queue, newest first: "P<port> id=<id> n=<count> <data field>".
    static Lines queue() {
        Lines lines;
        // The list is followed from its head, where new entries are put, so the newest line comes
        // first and an expected list reads in reverse order of queueing.
        for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get())
            lines.push_back("P" + std::to_string(entry->port + 1) +
                            " id=" + std::to_string(entry->id) +
                            " n=" + std::to_string(entry->count) + " " + shown(entry->message));
        return lines;
    }

    // Frames sent since the last call as "port:monitor".
    static Lines sent() {
        // Each frame is decoded back from its transmitted form, so the comparison covers the
        // address fields and path as well as the text.
        Lines lines;
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            EXPECT_EQ(frame2uidata_quiet(&frame, &decoded), 1);
            lines.push_back(std::to_string(frame.port + 1) + ":" + test::monitor(decoded));
        }
        // Emptying the store is what limits the next call to newer frames. run_until() empties it
        // too, so frames sent during a run can no longer be read here.
        tnc_memory_sent().clear();
        return lines;
    }

    // Run the queue once a second up to `until` seconds after the start;
    // the seconds at which something was sent, and when the queue emptied.
    struct schedule_s {
        std::vector<long> sends;
        // Stays -1 if the queue still held something at the end of the run.
        long emptied = -1;
    };
    // Serves the queue at each second from now_ up to and including `until`. Afterwards the clock
    // stands at `until` while now_ is one further, so a second run continues without serving a
    // second twice: after run_until(25) the next run begins at 26.
    schedule_s run_until(long until) {
        schedule_s seen;
        for (long second = now_; second <= until; ++second) {
            set_fake_time(start_ + second);
            do_messages();
            // A second is noted once however many frames went out in it, for instance when a port
            // has several paths.
            if (!tnc_memory_sent().empty()) seen.sends.push_back(second);
            tnc_memory_sent().clear();
            // Only the first second with an empty queue is kept; later ones find `emptied` already
            // set.
            if (msg_list_p() == nullptr && seen.emptied < 0) seen.emptied = second;
        }
        now_ = until + 1;
        return seen;
    }
    // Moves the clock without serving the queue, so what fell due in the skipped seconds waits for
    // the next do_messages(). A following run_until() begins with this very second.
    void at(long second) {
        now_ = second;
        set_fake_time(start_ + second);
    }

    // Queue and paths emptied, as between two tests.
    static void fresh() {
        // The handler is set again after the reset, so record_stop is surely in place for the next
        // row. Message paths are gone too, which is why rows that transmit repeat their
        // message_path line.
        message_reset();
        set_message_stop_handler(record_stop);
    }
    // The acknowledgements queued, oldest first, from their addressee on.
    static Lines acks() {
        // An acknowledgement is told from other entries without an id by its missing CR: replies
        // and bulletins are queued with one at the end, so a reply that merely contains ":ack" is
        // not counted. Inserting at the front turns the newest-first list round.
        Lines found;
        for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get())
            if (entry->id == MESSAGE_NO_ID && std::strstr(entry->message, ":ack") != nullptr &&
                std::strstr(entry->message, "\r") == nullptr)
                found.insert(found.begin(), entry->message);
        return found;
    }

    // A frame to answer: the functions under test take the addressee and port of their reply from
    // it. Its own text is filler and never goes through recv_message().
    uidata_t request(const std::string& from = "N1ABC", int port = 1) {
        return heard(from + ">APRS::N0DIG    :x", port - 1);
    }

    std::time_t start_ = 0;
    long now_ = 0;
    std::filesystem::path dir_;
};

// ---- reception ---------------------------------------------------------------------

TEST_F(MessageTest, AddresseeTests) {
    ini("message_path: 1");
    struct row {
        const char* legend;
        const char* frame;
        int result;
        const char* queued;  // newest entry afterwards, "" = none
    };
    // Result 1 means the frame was taken as a message to this station, 0 that it was not. The two
    // do not decide about an acknowledgement: the "13 bytes" row is taken but carries no "{id", so
    // nothing is queued. Its field is the colon, nine addressee characters, the second colon and
    // "ab", 13 in all.
    const row rows[] = {
        {"own call padded to 9", "N1ABC>APRS::N0DIG    :hello{12", 1, ":N1ABC    :ack12"},
        {"without the filling blanks", "N1ABC>APRS::N0DIG:hello{12", 0, ""},
        {"own call in lower case", "N1ABC>APRS::n0dig    :hello{12", 0, ""},
        {"another SSID", "N1ABC>APRS::N0DIG-1  :hello{12", 0, ""},
        {"another station", "N1ABC>APRS::N2XYZ    :hello{12", 0, ""},
        {"alternative form: ack without the colon", "N1ABC>APRS:N0DIG    :ack5", 1, ""},
        {"alternative form needs ack", "N1ABC>APRS:N0DIG    :hello{5", 0, ""},
        {"not a message at all", "N1ABC>APRS:!5230.50N/00455.00E>", 0, ""},
        {"12 bytes is too short", "N1ABC>APRS::N0DIG    :a", 0, ""},
        {"13 bytes is enough", "N1ABC>APRS::N0DIG    :ab", 1, ""},
    };
    for (const row& r : rows) {
        // Without this an acknowledgement from an earlier row would still be the oldest entry and
        // be compared with the wrong row.
        fresh();
        ini("message_path: 1");
        EXPECT_EQ(receive(r.frame), r.result) << r.legend;
        Lines found = acks();
        EXPECT_EQ(found.empty() ? "" : found.front(), r.queued) << r.legend;
    }
}

TEST_F(MessageTest, FramesThatAreNoMessagesGoOnUntouched) {
    uidata_t frame = heard("N1ABC>APRS::N0DIG    :hello{1");
    // Each row changes one property of a copy of a good frame. That the unchanged frame would be
    // taken is shown further down, so a 0 can only come from the change.
    const uidata_t before = frame;
    struct row {
        const char* legend;
        void (*change)(uidata_t*);
    };
    const row rows[] = {
        {"other PID", [](uidata_t* f) { f->pid = 0xCF; }},
        {"I frame", [](uidata_t* f) { f->primitive = 0x00; }},
        {"146 bytes", [](uidata_t* f) { f->size = 146; }},
    };
    for (const row& r : rows) {
        uidata_t changed = before;
        r.change(&changed);
        EXPECT_EQ(recv_message(&changed), 0) << r.legend;
    }
    frame.primitive = CTRL_UI | CTRL_PF;  // the poll bit does not matter
    EXPECT_EQ(recv_message(&frame), 1);
    // The 11 is the length of ":N0DIG    :", so the whole field comes to exactly 145 bytes, the
    // longest still taken; the row above is refused with one byte more.
    std::string long_text(145 - 11, 'x');
    uidata_t longest = heard("N1ABC>APRS::N0DIG    :" + long_text);
    EXPECT_EQ(recv_message(&longest), 1) << "145 bytes";
}

// Both cases return 1 with nothing queued: the frame counts as dealt with, so it is not passed on
// for digipeating, yet no answer is made.
TEST_F(MessageTest, OwnCallAndBlockedOriginatorsAreNeitherAckedNorDigipeated) {
    ini("message_path: 1");
    ini("msg_block: N1BAD");
    set_verbose();
    console();
    EXPECT_EQ(receive("N0DIG>APRS::N0DIG    :hi{1"), 1);
    EXPECT_EQ(console(),
              "\r\n===========\r\nMessage Check: I will not react on my own message\r\n");
    EXPECT_EQ(receive("N1BAD>APRS::N0DIG    :hi{1"), 1);
    EXPECT_EQ(console(),
              "\r\n===========\r\nMessage Check: Originator blocked: ignore message\r\n");
    // The outer sender N1ABC is not blocked; only the source inside the third-party header is. A
    // test on the outer address alone would let this one through.
    EXPECT_EQ(receive("N1ABC>APRS:}N1BAD>APRS,TCPIP*::N0DIG    :hi{1"), 1)
        << "the inner sender is the one tested";
    EXPECT_THAT(console(), HasSubstr("Originator blocked"));
    EXPECT_EQ(queue(), Lines{});
}

TEST_F(MessageTest, ThirdPartyHeaders) {
    struct row {
        const char* legend;
        const char* frame;
        int result;
        const char* ack;  // "" = none queued
    };
    // The acknowledgement has to go to the innermost source, not to the station that relayed the
    // frame. That name must fit the nine-character addressee field, so ABCDEFGHI fills it without
    // blanks and a tenth character makes the header unusable.
    const row rows[] = {
        {"one header", "N1ABC>APRS:}SRC>APRS,TCPIP,N1ABC*::N0DIG    :hi{3", 1,
         "P1 id=-1 n=1 :SRC      :ack3"},
        {"nested: the innermost source", "N1ABC>APRS:}GATE-1>APRS:}SRC-15>APRS::N0DIG    :hi{4", 1,
         "P1 id=-1 n=1 :SRC-15   :ack4"},
        {"nine characters fit", "N1ABC>APRS:}ABCDEFGHI>APRS::N0DIG    :hi{5", 1,
         "P1 id=-1 n=1 :ABCDEFGHI:ack5"},
        {"ten characters do not", "N1ABC>APRS:}ABCDEFGHIJ>APRS::N0DIG    :hi{5", 0, ""},
        {"no >", "N1ABC>APRS:}SRC::N0DIG    :hi{6", 0, ""},
        {"no : after >", "N1ABC>APRS:}SRC>APRS;N0DIG    ;hi{6", 0, ""},
        {"inner message to another station", "N1ABC>APRS:}SRC>APRS::N2XYZ    :hi{7", 0, ""},
    };
    for (const row& r : rows) {
        // No message path is set here or needed: entries are queued whether or not their port has
        // one, and only the transmission uses it.
        fresh();
        uidata_t frame = heard(r.frame);
        EXPECT_EQ(recv_message(&frame), r.result) << r.legend;
        // The inner source serves as sender while the message is handled, but the caller still
        // holds this record, so the outer sender has to be back in it on return, also when the
        // frame was refused.
        EXPECT_STREQ(frame.originator, "N1ABC")
            << r.legend << ": the record is given back as it came";
        Lines q = queue();
        // The list is newest first, so back() is the first entry queued, which is the
        // acknowledgement.
        EXPECT_EQ(q.empty() ? "" : q.back(), r.ack) << r.legend;
    }
}

TEST_F(MessageTest, HopLimit) {
    digi_max_msg_hops = 1;
    set_verbose();
    console();
    // Two digipeaters marked as used make two hops against a limit of 1. The result is still 1, so
    // a message over the limit is not digipeated either.
    EXPECT_EQ(receive("N1ABC>APRS,D1*,D2*::N0DIG    :hi{1"), 1);
    EXPECT_EQ(console(),
              "\r\n==========\r\nMessage Check: Maximum number of 1 hop(s) exceeded.\r\n"
              "Message ingnored.\r\n");
    EXPECT_EQ(queue(), Lines{}) << "neither acknowledged nor answered";
    EXPECT_EQ(receive("N1ABC>APRS,D1*,D2::N0DIG    :hi{2"), 1);
    EXPECT_EQ(acks(), Lines{":N1ABC    :ack2"}) << "one hop is within the limit";
    digi_max_msg_hops = 0;
    EXPECT_EQ(receive("N1ABC>APRS,D1,D2::N0DIG    :hi{3"), 1);
    // The queue is not emptied between the frames, so the earlier acknowledgement is still listed.
    // With a limit of 0 only unused digipeaters are allowed in the path, and D1,D2 carry no mark.
    EXPECT_EQ(acks(), (Lines{":N1ABC    :ack2", ":N1ABC    :ack3"})) << "heard straight: no hops";
}

// ---- parsing -----------------------------------------------------------------------------

TEST_F(MessageTest, ParsingAcknowledgementsBeforeTheDuplicateTest) {
    set_display_activity();
    struct row {
        const char* legend;
        const char* text;
        const char* queued;  // the acknowledgement queued, "" = none
        const char* report;  // the activity report, "" = none
    };
    // The id is whatever follows the last "{", taken as text and not as a number: "a{b{7x" gives
    // id "7x" and the question "a{b". Case matters for an acknowledgement: "ack7" is swallowed
    // without a report, while "Ack7" is a question and is only then turned into lower case.
    const row rows[] = {
        {"an id is acknowledged as received", "date{12", ":N1ABC    :ack12",
         "Honored request: \"date\""},
        {"the last { counts", "a{b{7x", ":N1ABC    :ack7x", "Honored request: \"a{b\""},
        {"trailing blanks go, lower case", "DaTe \t{3", ":N1ABC    :ack3",
         "Honored request: \"date\""},
        {"cut at the last CR", "mh 1\rjunk", "", "Honored request: \"mh 1\""},
        {"Ack7 is an ordinary question", "Ack7", "", "Honored request: \"ack7\""},
        {"ack7 with an id is a question", "ack7{9", ":N1ABC    :ack9", "Honored request: \"ack7\""},
        {"ack7 alone is an acknowledgement", "ack7", "", ""},
        {"rej7 likewise", "rej7", "", ""},
        {"ack without a number", "ack", "", ""},
    };
    for (const row& r : rows) {
        fresh();
        // Some rows ask the same question once it is in lower case and cut, such as "date" or
        // "ack7". Unless the remembered messages are cleared, the later row would be reported as
        // ignored instead of honored.
        keep_reset();
        uidata_t frame = request();
        // parse_message() gets a writable copy, as the text is cut and changed to lower case and
        // the row holds a string constant.
        char text[MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "%s", r.text);
        console();
        parse_message(text, &frame);
        Lines found = acks();
        EXPECT_EQ(found.empty() ? "" : found.front(), r.queued) << r.legend;
        std::string out = console();
        if (*r.report)
            EXPECT_THAT(out, HasSubstr(r.report)) << r.legend;
        else
            EXPECT_THAT(out, Not(HasSubstr("request"))) << r.legend;
    }
}

TEST_F(MessageTest, GotMessageReport) {
    set_verbose();
    console();
    uidata_t frame = request();
    char text[] = "Hello there{1";
    parse_message(text, &frame);
    // The verbose report shows the text as received, with its capital letter and the "{1", which
    // the activity report of the other tests leaves out.
    EXPECT_THAT(console(), HasSubstr("\r\n===========\r\nGot message: \"Hello there{1\" from "
                                     "N1ABC at Dec 20 2026 - 10:00:00\r\n"));
}

TEST_F(MessageTest, RepeatedCopyAcknowledgedAgainButAnsweredOnce) {
    ini("message_path: 1");
    set_display_activity();
    console();
    EXPECT_EQ(receive("N1ABC>APRS::N0DIG    :hello{12"), 1);
    EXPECT_THAT(console(), HasSubstr("Honored request: \"hello\" from N1ABC on Dec 20 2026 - "
                                     "10:00:00\r\n"));
    // 100 seconds after 10:00:00 is the 10:01:40 expected in the report below.
    at(100);
    EXPECT_EQ(receive("N1ABC>APRS,RELAY*::N0DIG    :hello{12"), 1);
    EXPECT_THAT(console(), HasSubstr("Ignored request: \"hello\" from N1ABC on Dec 20 2026 - "
                                     "10:01:40\r\n"));
    EXPECT_EQ(receive("N1ABC>APRS::N0DIG    :hello{12"), 1);
    EXPECT_THAT(console(), HasSubstr("Ignored request")) << "heard straight again: still old";
    Lines q = queue();
    // The sender repeats because it missed the acknowledgement, so each of the three copies gets
    // one although only the first was answered. All three are still queued because do_messages()
    // is not called in this test.
    EXPECT_EQ(std::count(q.begin(), q.end(), "P1 id=-1 n=1 :N1ABC    :ack12"), 3);
    // Counted from the last copy at second 100 and not from the first, so the keep time is over
    // whichever of them it is measured from.
    at(100 + digi_message_keep_time + 1);
    EXPECT_EQ(receive("N1ABC>APRS::N0DIG    :hello{12"), 1);
    EXPECT_THAT(console(), HasSubstr("Honored request")) << "after the keep time";
}

// ---- queueing ---------------------------------------------------------------------------

TEST_F(MessageTest, QueuedEntries) {
    uidata_t frame = request("N1ABC-7", 3);
    send_message(NOACK, 2, "no id", &frame);
    send_message(ACK, 1, std::string(200, 'a').c_str(), &frame);
    send_message_string(1, ":bln1     :net tonight", &frame);
    send_message_string(1, ":n2xyz    :hello", &frame);
    send_message_string(1, ":short    :", &frame);
    send_item(3, ";OBJECT   *111111z", &frame);
    send_ack(std::string(200, '9').c_str(), &frame);
    // Six entries are queued, as the text without contents is refused. From the newest they are
    // acknowledgement, object, N2XYZ, BLN1, the long reply and "no id", so the two with an id are
    // the third and the fifth.
    const int id1 = msg_list_p()->next->next->id;
    const int id2 = msg_list_p()->next->next->next->next->id;
    // ":N1ABC-7  :ack" is 14 characters long, so 131 of the 200 nines fit into a field of 145. The
    // long reply is cut to 128 characters instead, which leaves room for the "{", the id and the
    // CR.
    EXPECT_EQ(queue(), (Lines{"P3 id=-1 n=1 :N1ABC-7  :ack" + std::string(145 - 14, '9'),
                              "P3 id=-1 n=2 ;OBJECT   *111111z<CR>",
                              "P3 id=" + std::to_string(id1) + " n=10 :N2XYZ    :hello{" +
                                  std::to_string(id1) + "<CR>",
                              "P3 id=-1 n=1 :BLN1     :net tonight<CR>",
                              "P3 id=" + std::to_string(id2) + " n=10 :N1ABC-7  :" +
                                  std::string(128, 'a') + "{" + std::to_string(id2) + "<CR>",
                              "P3 id=-1 n=1 :N1ABC-7  :no id<CR>"}));
    EXPECT_THAT(console(), HasSubstr("Message string to short! :short    :\r\n"));
    for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get())
        EXPECT_LE(std::strlen(entry->message), 145U);
}

TEST_F(MessageTest, LongestTextsStayWithinTheField) {
    uidata_t frame = request();
    send_message_string(1, (":N2XYZ    :" + std::string(300, 'b')).c_str(), &frame);
    const size_t id_text = std::to_string(msg_list_p()->id).size();
    // The 139 are 11 characters of addressee field and 128 of text. The two ones added are the "{"
    // and the CR, so with a two-digit id the field is 143 long.
    EXPECT_EQ(std::strlen(msg_list_p()->message), 139U + 1 + id_text + 1)
        << "139, the id and the CR";
    send_item(1, (";" + std::string(300, 'c')).c_str(), &frame);
    EXPECT_EQ(std::strlen(msg_list_p()->message), 128U + 1);
}

TEST_F(MessageTest, Schedules) {
    ini("message_path: 1");
    struct row {
        const char* legend;
        void (*queue_it)(uidata_t*);
        long until;
        std::vector<long> sends;
        long emptied;
    };
    // The first transmission follows the reply number, 10 seconds per number; an acknowledgement
    // goes after 4. With an id the gaps run 10, 20, 40 and so on, so the tenth transmission falls
    // on 5120, and one more doubled wait of 5120 leaves time for a late acknowledgement. Objects
    // and items use a fixed gap of 60 seconds. In each row the entry outlives its last
    // transmission by a final wait.
    const row rows[] = {
        {"acknowledgement", [](uidata_t* f) { send_ack("1", f); }, 20, {4}, 12},
        {"reply 2 without id", [](uidata_t* f) { send_message(NOACK, 2, "x", f); }, 40, {20}, 30},
        {"reply 1 with id, never acknowledged",
         [](uidata_t* f) { send_message(ACK, 1, "x", f); },
         11000,
         {10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120},
         5120 + 5120},
        {"shutdown notice", [](uidata_t* f) { send_autoreply_exit(f); }, 100, {10, 20, 40}, 80},
        {"object as reply 2",
         [](uidata_t* f) { send_item(2, ";OBJ      *1", f); },
         200,
         {20, 80},
         140},
        {"item as reply 1", [](uidata_t* f) { send_item(1, ")ITEM!1", f); }, 200, {10, 70}, 130},
    };
    for (const row& r : rows) {
        fresh();
        ini("message_path: 1");
        // The previous row left the clock at its end. Turning it back is harmless because the
        // queue was emptied first and holds no due times from the later clock.
        at(0);
        uidata_t frame = request();
        r.queue_it(&frame);
        schedule_s seen = run_until(r.until);
        EXPECT_EQ(seen.sends, r.sends) << r.legend;
        EXPECT_EQ(seen.emptied, r.emptied) << r.legend;
    }
}

// The reply number sets the delay so that the answers to one request do not go out together: the
// acknowledgement at 4, reply 1 at 10, reply 2 at 20.
TEST_F(MessageTest, RepliesSpreadTenSecondsApartAfterTheAck) {
    ini("message_path: 1");
    uidata_t frame = request();
    send_ack("5", &frame);
    send_message(NOACK, 1, "first", &frame);
    send_message(NOACK, 2, "second", &frame);
    at(4);
    do_messages();
    EXPECT_EQ(sent(), Lines{"1:N0DIG>APKORV::N1ABC    :ack5"});
    at(10);
    do_messages();
    EXPECT_EQ(sent(), Lines{"1:N0DIG>APKORV::N1ABC    :first<0x0D>"});
    at(20);
    do_messages();
    EXPECT_EQ(sent(), Lines{"1:N0DIG>APKORV::N1ABC    :second<0x0D>"});
}

TEST_F(MessageTest, AckRemovesTheEntry) {
    ini("message_path: 1");
    set_verbose();
    uidata_t frame = request();
    send_message(ACK, 1, "answer", &frame);
    const int id = msg_list_p()->id;
    schedule_s seen = run_until(25);
    EXPECT_EQ(seen.sends, (std::vector<long>{10, 20}));
    const std::string ack = "N2XYZ>APRS::N0DIG    :ack" + std::to_string(id);
    EXPECT_EQ(receive(ack), 1) << "an ack from any station";
    // An acknowledgement only sets the count to zero. The entry stays linked until the next
    // do_messages(), so it is still there to be looked at.
    EXPECT_EQ(msg_list_p()->count, 0);
    console();
    seen = run_until(200);
    EXPECT_EQ(seen.sends, std::vector<long>{}) << "no more retries";
    // The run to 25 ended with now_ at 26, so 26 is the first service after the acknowledgement.
    // Without it the third transmission would have come at 40.
    EXPECT_EQ(seen.emptied, 26) << "discarded at the next service";
    EXPECT_THAT(console(), HasSubstr("Outstanding msg-id's: \r\n"));
    EXPECT_EQ(queue(), Lines{});
    EXPECT_EQ(receive(ack), 1) << "an id no entry holds changes nothing";
}

TEST_F(MessageTest, AlternativeAckAndRejRemoveOnlyTheirEntry) {
    ini("message_path: 1");
    uidata_t frame = request();
    send_message(ACK, 1, "a", &frame);
    send_message(ACK, 1, "b", &frame);
    send_message(ACK, 1, "c", &frame);
    // These pointers stay good through both receive() calls because an acknowledgement or
    // rejection unlinks nothing; calling do_messages() in between would free the entries of a and
    // b.
    const message_t* c = msg_list_p();
    const message_t* b = c->next.get();
    const message_t* a = b->next.get();
    EXPECT_EQ(receive("N1ABC>APRS:N0DIG    :ack" + std::to_string(b->id)), 1);
    EXPECT_EQ(receive("N1ABC>APRS::N0DIG    :rej" + std::to_string(a->id)), 1);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(b->count, 0);
    EXPECT_EQ(c->count, 10);
}

TEST_F(MessageTest, AckAfterTheLastTransmissionDiscardsAtOnce) {
    ini("message_path: 1");
    uidata_t frame = request();
    send_message(ACK, 1, "answer", &frame);
    const int id = msg_list_p()->id;
    // The tenth transmission was at 5120 and the final wait would last until 10240, so at 5200 the
    // count is 0 but the entry is still queued.
    run_until(5200);
    ASSERT_NE(msg_list_p(), nullptr) << "in its final wait";
    EXPECT_EQ(msg_list_p()->count, 0);
    remove_message(id);
    schedule_s seen = run_until(5201);
    // Removal has to cut short the final wait as well. The count was already 0, so the early end,
    // 5201 instead of 10240, is the only visible effect.
    EXPECT_EQ(seen.emptied, 5201);
}

TEST_F(MessageTest, IdPool) {
    // The cursor starts from the clock: the low 16 bits of the seconds
    // modulo 100, and the first id is the one after it.
    const int first = static_cast<int>(((calendar_time() & 0xFFFF) % 100 + 1) % 100);
    std::vector<int> ids;
    // An id is held from the moment it is handed out, even with no entry queued for it, so 100
    // calls use up the pool.
    for (int i = 0; i < MESSAGE_IDS; ++i) ids.push_back(get_message_id());
    EXPECT_EQ(ids.front(), first);
    for (int i = 1; i < MESSAGE_IDS; ++i)
        EXPECT_EQ(ids[static_cast<size_t>(i)], (first + i) % 100) << "rising, wrapping at 100";
    EXPECT_EQ(get_message_id(), MESSAGE_NO_ID) << "all 100 held";
}

TEST_F(MessageTest, ExhaustedPoolSendsOnceWithoutId) {
    ini("message_path: 1");
    uidata_t frame = request();
    for (int i = 0; i < MESSAGE_IDS; ++i) send_message(ACK, 1, "held", &frame);
    // With no id left the reply cannot be acknowledged, so it is queued like one that wants no
    // acknowledgement: no "{id" and a single transmission instead of ten.
    send_message(ACK, 1, "the 101st", &frame);
    EXPECT_EQ(queue().front(), "P1 id=-1 n=1 :N1ABC    :the 101st<CR>");
    // The list can only be followed from newest to oldest, so the first entry queued is found at
    // its end.
    const message_t* oldest = msg_list_p();
    while (oldest->next) oldest = oldest->next.get();
    const int freed = oldest->id;
    remove_message(freed);
    // remove_message() alone does not free the id; the service that discards the entry does. Five
    // seconds are before the first transmission at 10, so nothing else in the queue changes.
    run_until(5);  // nothing due yet but the removed one
    EXPECT_EQ(get_message_id(), freed) << "free again once its entry is gone";
}

TEST_F(MessageTest, NextDue) {
    digi_timer_t due = 7;
    EXPECT_EQ(message_next_due(&due), 0);
    // With an empty queue the result is 0 and the caller's value is left alone, so it may be used
    // only after a 1.
    EXPECT_EQ(due, 7U);
    uidata_t frame = request();
    send_message(NOACK, 3, "later", &frame);
    // The earliest entry is queued between the two later ones, so looking only at the head or the
    // tail of the list would give the wrong time.
    send_ack("1", &frame);
    send_message(NOACK, 1, "sooner", &frame);
    EXPECT_EQ(message_next_due(&due), 1);
    EXPECT_EQ(due, my_time() + ACK_DELAY);
}

// ---- message paths and transmission ------------------------------------------------------

TEST_F(MessageTest, MessagePathLines) {
    struct row {
        const char* line;
        const char* said;
    };
    // One refused line per row. A call that is too long discards the whole path, including the
    // good WIDE2-1 before it, whereas a port out of range keeps what was already stored for the
    // ports named earlier.
    const row rows[] = {
        {"message_path:", "Missing to-port on message_path: at line 1\r\n"},
        {"message_path: 1;2 WIDE2-1",
         "To-port (1;2) has illegal format on message_path:: at line 1\r\n"},
        {"message_path: allbut WIDE2-1",
         "To-port (allbut) has illegal format on message_path:: at line 1\r\n"},
        {"message_path: 1 WIDE2-1,TOOLONGCALL",
         "Argument (TOOLONGCALL) to long on message_path: at line 1\r\n"},
        {"message_path: 2,9 WIDE2-2", "To-port out of range (1-8) on message_path: at line 1\r\n"},
    };
    for (const row& r : rows) {
        ini(r.line);
        EXPECT_EQ(console(), r.said) << r.line;
    }
    EXPECT_TRUE(port_message_path_p(0).empty()) << "the refused lines add nothing";
    ASSERT_EQ(port_message_path_p(1).size(), 1U) << "ports before the bad one keep the path";
    // Index 1 is port 2, as this function counts ports from 0 while the configuration counts from
    // 1.
    EXPECT_EQ(port_message_path_p(1)[0].path, "WIDE2-2");
    // Ports run from 0 to 7 here; a number outside gives an empty list instead of reading past the
    // table.
    EXPECT_TRUE(port_message_path_p(-1).empty());
    EXPECT_TRUE(port_message_path_p(8).empty());
}

TEST_F(MessageTest, EveryPathOfThePortNewestFirst) {
    ini("message_path: 1,2 wide1-1,wide2-1");
    ini("message_path: 2");
    // A line with only a port adds a path without digipeaters, which is sent in addition to the
    // other path of port 2.
    ini("message_path: 3 A B,C\tD E F G H I");
    console();
    uidata_t on2 = request("N1ABC", 2);
    send_message(NOACK, 1, "two paths", &on2);
    uidata_t on3 = request("N1ABC", 3);
    send_message(NOACK, 1, "nine calls", &on3);
    uidata_t on4 = request("N1ABC", 4);
    send_message(NOACK, 1, "no path", &on4);
    at(10);
    do_messages();
    // Two orders show here: entries go newest first, so port 3 comes before port 2, and the paths
    // of one entry also go newest first, so the bare path precedes WIDE1-1,WIDE2-1. Blanks, commas
    // and tabs all separate calls, lower case is raised, and the ninth call, I, is dropped because
    // a path holds eight.
    EXPECT_EQ(sent(), (Lines{"3:N0DIG>APKORV,A,B,C,D,E,F,G,H::N1ABC    :nine calls<0x0D>",
                             "2:N0DIG>APKORV::N1ABC    :two paths<0x0D>",
                             "2:N0DIG>APKORV,WIDE1-1,WIDE2-1::N1ABC    :two paths<0x0D>"}));
    EXPECT_EQ(queue().size(), 3U) << "the entry of port 4 waits out its time all the same";
}

TEST_F(MessageTest, TransmittedFrameAndItsEcho) {
    ini("message_path: 1 WIDE2-1");
    set_verbose();
    uidata_t frame = request();
    send_message(NOACK, 1, "hi", &frame);
    at(10);
    console();
    do_messages();
    ASSERT_EQ(tnc_memory_sent().size(), 1U);
    uidata_t on_air{};
    ASSERT_EQ(frame2uidata_quiet(&tnc_memory_sent()[0], &on_air), 1);
    // In an AX.25 address the 0x60 bits are reserved and sent as ones. The 0x80 bit set in the
    // source and clear in the destination marks a response; in a digipeater address it means "has
    // been repeated", so it must be clear there for a digipeater to act on the frame.
    EXPECT_EQ(on_air.orig_flags & 0xE0, 0xE0);
    EXPECT_EQ(on_air.dest_flags & 0xE0, 0x60);
    EXPECT_EQ(on_air.digi_flags[0] & 0xE0, 0x60);
    EXPECT_EQ(on_air.pid, PID_NO_L3);
    EXPECT_THAT(console(), HasSubstr("Message transmission:\r\n"));
    // The echo comes back with WIDE2-1 marked as used, so it matches only if the path is left out
    // of the comparison.
    uidata_t echo = heard("N0DIG>APKORV,WIDE2-1*::N1ABC    :hi<0x0D>");
    EXPECT_EQ(is_new_data(&echo), 0) << "remembered: its echo is not repeated";
}

TEST_F(MessageTest, LengthLimiterRefusalStopsTheTransmission) {
    ini("message_path: 1 WIDE7-7,WIDE7-7,WIDE7-7,WIDE7-7,WIDE7-7,WIDE7-7,WIDE7-7,WIDE7-7");
    ini("message_path: 1");
    // The bare path was configured last and is therefore tried first. It goes out before the one
    // with eight digipeaters meets the length limit, which leaves exactly one frame.
    digi_kenwood_mode = KENWOOD_REFUSE;
    uidata_t frame = request();
    send_message(NOACK, 1, std::string(128, 'x').c_str(), &frame);
    at(10);
    do_messages();
    EXPECT_EQ(sent().size(), 1U) << "the short path first, then the long one is refused";
}

// ---- keyboard and automessages -----------------------------------------------------------

TEST_F(MessageTest, KeyboardRepliesArePrintedNotQueued) {
    ini("message_path: 1");
    // A line with "?" opens a question and the lines below it are its replies. The first character
    // picks the kind: ":" a message with its own addressee, ";" an object, anything else a plain
    // reply. The numbering runs on across the kinds, as the printed 1, 2 and 3 show.
    message_file(
        "?hello\n"
        "Hello there\n"
        ":bln1     :bulletin\n"
        ";OBJ      *111111z\n");
    EXPECT_EQ(internal_command(), 0);
    internal_message("HELLO");
    EXPECT_EQ(console(),
              "Reply 1: Hello there\r\nSend 2: :BLN1     :bulletin\r\nObject 3: ;OBJ      "
              "*111111z\r\n");
    EXPECT_EQ(queue(), Lines{}) << "nothing queued, no acknowledgement";
    // The keyboard mark is set only while the question is handled. If it stayed on, replies to
    // stations on the air would be printed instead of queued.
    EXPECT_EQ(internal_command(), 0) << "set back";
}

TEST_F(MessageTest, AutomessageShowsRepliesToItselfOnceAndQueuesTheRest) {
    ini("message_path: 1,2");
    message_file(
        "?status\n"
        "All well\n"
        ":BLN1     :bulletin\n");
    set_verbose();
    // The automessage asks in the station's own name, so a plain reply would be addressed to the
    // station itself; it is shown instead of queued, while the bulletin has an addressee of its
    // own.
    uidata_t frame = request("N0DIG");
    for (int n = 1; n <= 2; ++n) {
        frame.port = static_cast<int16_t>(n - 1);
        // The last argument counts the ports of the job from 1. The plain reply is shown on the
        // first round only, but the bulletin has to be queued for each port.
        auto_message("STATUS", &frame, n);
        EXPECT_EQ(auto_command(), 0);
    }
    std::string out = console();
    EXPECT_THAT(out, HasSubstr("automessage Reply: All well\r\n"));
    // The first and the last place found are the same only if the text occurs once; the check
    // before has made sure that it occurs at all.
    EXPECT_EQ(out.find("automessage Reply"), out.rfind("automessage Reply")) << "once";
    EXPECT_EQ(queue(), (Lines{"P2 id=-1 n=1 :BLN1     :bulletin<CR>",
                              "P1 id=-1 n=1 :BLN1     :bulletin<CR>"}));
}

TEST_F(MessageTest, AutomessageJobRunsThroughTheBeaconHook) {
    ini("message_path: 1,2");
    message_file("?status\n:BLN2     :from the job\n");
    std::unique_ptr<FILE, int (*)(FILE*)> rest(std::tmpfile(), std::fclose);
    std::fputs("STATUS\n", rest.get());
    // The stream was just written to, and C requires repositioning before it is read; this also
    // puts the reading back at the first line.
    std::rewind(rest.get());
    // The question of an automessage stands on the line after the keyword, so it is read from
    // ini_fd and not from the text given to ini(). The pointer is only lent and is cleared before
    // `rest` closes the file.
    ini_fd = rest.get();
    ini("automessage: 0 2,1");
    ini_fd = nullptr;
    console();
    send_all(AUTOMESSAGE);
    EXPECT_EQ(queue(), (Lines{"P1 id=-1 n=1 :BLN2     :from the job<CR>",
                              "P2 id=-1 n=1 :BLN2     :from the job<CR>"}))
        << "port 2 first, as the job lists them";
}

// ---- the shutdown handshake ------------------------------------------------------------

TEST_F(MessageTest, ShutdownAcknowledgedEndsTheProgram) {
    ini("message_path: 1 WIDE2-1");
    set_verbose();
    // A process status keeps only the low eight bits: 300 - 256 = 44.
    exit_info().exitcode = 44;  // "exit 300" as the reply stores it
    uidata_t frame = request("N1OWN");
    send_autoreply_exit(&frame);
    // The id read next belongs to a notice only while a shutdown is pending, so the test ends here
    // if none was started.
    ASSERT_EQ(exit_info().state, CLOSING_DOWN);
    const int id = exit_info().id;
    EXPECT_EQ(queue().front(), "P1 id=" + std::to_string(id) +
                                   " n=3 :N1OWN    :KORVANTE: System shutdown after acknowlege{" +
                                   std::to_string(id) + "<CR>");
    at(10);
    do_messages();
    // Port 1 has the path WIDE2-1, yet the notice goes out without it, unlike an ordinary reply.
    EXPECT_EQ(sent(), Lines{"1:N0DIG>APKORV::N1OWN    :KORVANTE: System shutdown after "
                            "acknowlege{" +
                            std::to_string(id) + "<0x0D>"})
        << "no digipeaters";
    // Serves 10 to 79, which covers the notices at 20 and 40 and stops one second before the entry
    // would expire at 80. The clock then stands at 79 seconds, the 10:01:19 in the exit report.
    run_until(79);  // after the third notice, before 80 s
    console();
    // The id alone decides, not the sender: N2ANY did not ask for the shutdown, yet its
    // acknowledgement completes it.
    EXPECT_EQ(receive("N2ANY>APRS::N0DIG    :ack" + std::to_string(id)), 1);
    EXPECT_EQ(stop_status, 44);
    EXPECT_THAT(console(), HasSubstr("Exiting on Dec 20 2026 - 10:01:19...\r\n"));
}

TEST_F(MessageTest, ShutdownNotAcknowledgedIsAborted) {
    ini("message_path: 1");
    set_verbose();
    uidata_t frame = request("N1OWN");
    send_autoreply_exit(&frame);
    const int id = exit_info().id;
    console();
    schedule_s seen = run_until(80);
    // The third notice goes out at 40 and is followed by a wait of 40 seconds; the entry running
    // out at 80 is what brings the state back to ACTIVE.
    EXPECT_EQ(seen.emptied, 80);
    EXPECT_THAT(console(), HasSubstr("Shutdown aborted, switched back to active operation\r\n"));
    EXPECT_EQ(exit_info().state, ACTIVE);
    // The id belonged to the aborted shutdown. The frame is still taken as a message to this
    // station, but the id has lost its power to stop the program.
    EXPECT_EQ(receive("N1OWN>APRS::N0DIG    :rej" + std::to_string(id)), 1);
    EXPECT_EQ(stop_calls, 0) << "too late";
}

TEST_F(MessageTest, SecondExitRequestReplacesThePendingOne) {
    ini("message_path: 1");
    set_verbose();
    uidata_t frame = request("N1OWN");
    send_autoreply_exit(&frame);
    const int first = exit_info().id;
    at(5);
    // The second request withdraws the first notice and makes its own id the one that counts.
    send_autoreply_exit(&frame);
    const int second = exit_info().id;
    EXPECT_NE(first, second);
    EXPECT_EQ(exit_info().state, CLOSING_DOWN);
    console();
    run_until(6);
    // The withdrawn entry is discarded by this service. Only the loss of the pending notice may
    // abort a shutdown, otherwise clearing the old one would cancel the new request.
    EXPECT_THAT(console(), Not(HasSubstr("Shutdown aborted"))) << "the old notice just goes";
    EXPECT_EQ(queue().size(), 1U);
    EXPECT_EQ(receive("N1OWN>APRS::N0DIG    :ack" + std::to_string(first)), 1);
    EXPECT_EQ(stop_calls, 0) << "the old id no longer ends it";
    EXPECT_EQ(receive("N1OWN>APRS::N0DIG    :ack" + std::to_string(second)), 1);
    EXPECT_EQ(stop_calls, 1);
}

TEST_F(MessageTest, ShutdownWithoutFreeIdIsNoShutdown) {
    ini("message_path: 1");
    // Uses up the pool without queueing anything, so the notice is the only entry.
    for (int i = 0; i < MESSAGE_IDS; ++i) get_message_id();
    uidata_t frame = request("N1OWN");
    send_autoreply_exit(&frame);
    // Without an id no acknowledgement could refer to the notice, so the program must not wait for
    // one: the text is sent once as a plain reply and the state stays as it was.
    EXPECT_EQ(exit_info().state, ACTIVE);
    EXPECT_EQ(queue().front(),
              "P1 id=-1 n=1 :N1OWN    :KORVANTE: System shutdown after acknowlege<CR>");
}

TEST_F(MessageTest, StopStatusIsWhatTheShellSees) {
    // message_stop() itself reduces the status to eight bits before it calls the handler, so 300
    // arrives as 44 and 2 is unchanged.
    message_stop(300);
    EXPECT_EQ(stop_status, 44);
    message_stop(2);
    EXPECT_EQ(stop_status, 2);
}

TEST_F(MessageTest, InitEmptiesTheQueueAndNotesTheStart) {
    uidata_t frame = request();
    send_message(ACK, 1, "x", &frame);
    send_autoreply_exit(&frame);
    // Moves the clock away from the start, so that the boot time checked below can only have been
    // set by the init_message() call here.
    at(42);
    digi_message_file.clear();
    init_message();
    EXPECT_EQ(msg_list_p(), nullptr);
    // The pending shutdown goes with the queue: its notice is no longer there to be acknowledged
    // or to expire, so a state left at CLOSING_DOWN would never end.
    EXPECT_EQ(exit_info().state, ACTIVE);
    EXPECT_EQ(boot_time(), start_ + 42);
    EXPECT_NE(get_message_id(), MESSAGE_NO_ID);
}

}  // namespace
}  // namespace korvante
