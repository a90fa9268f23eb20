// The reply dispatcher: the command table with its permission rules, the
// argument rules with their usage answers, and the texts of every built-in
// answer over a prepared heard list (fake clock).
#include "message/reply.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "beacon/send.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "driver/mac.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "station/dx.h"
#include "station/mheard.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

using Lines = std::vector<std::string>;

// Must match the call in the digi_owner line that SetUp loads; the permission tests tell the owner
// from everyone else by this name alone.
constexpr const char* OWNER = "N0OWN";
constexpr const char* STRANGER = "N1ABC";

int stop_status = -1;  // what the stop handler was given; -1 = not called
// Installed by SetUp in place of a real program end. It only notes the status and returns, so a
// test can go on after an exit command and look at what was asked for.
void record_stop(int status) {
    stop_status = status;
}

// Station at 52 30.00 N 5 00.00 E. From there, in km:
//   FAR 130.4 at 213, NEAR 67.6 at 271, FARTHER 222.2 at 180.
const char* const FAR = "!5130.00N/00400.00E>";
const char* const NEAR = "!5230.00N/00400.00E>";
const char* const FARTHER = "!5030.00N/00500.00E>";

// Every question that reaches the message file is answered "File: <question>",
// so a row shows exactly which question the dispatcher passed on.
class ReplyTest : public KorvanteTest {
   protected:
    // Runs before each test: the base fixture first, then the message file and settings, then
    // init_message() for an empty queue. The closing console() call throws away text printed so
    // far, so a test compares only its own output.
    void SetUp() override {
        KorvanteTest::SetUp();
        stop_status = -1;
        // The running test's name is part of the file name, so no two tests of this fixture share
        // a message file.
        file_ = ::testing::TempDir() + "reply_test_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // The lone question mark heads the entry that answers whatever the built-in commands pass
        // on, and %q is filled with the question: "hello" comes back as "File: hello".
        std::ofstream(file_) << "?\nFile: %q\n";
        digi_message_file = file_;
        digi_heard_size = 0;  // no limit: the heard-list rows need more than 4 entries
        ini("digi_owner: N0OWN");
        init_message();
        set_message_stop_handler(record_stop);
        console();
    }
    void TearDown() override {
        std::remove(file_.c_str());
        KorvanteTest::TearDown();
    }

    // The replies queued since the last call, in reply order, as the
    // keyboard would print them; " (no ack)" marks replies without id.
    // The queue is emptied.
    static Lines queued() {
        // Holds plain pointers into the message list, so they are good only until init_message()
        // below empties it; the texts are copied into lines before that. Inserting at the front
        // turns the list round, because it is walked from the newest entry to the oldest.
        std::vector<const message_t*> entries;
        for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get())
            entries.insert(entries.begin(), entry);
        Lines lines;
        for (const message_t* entry : entries) {
            // Skips the fixed-length header in front of the text. A trailing carriage return goes
            // first, then the id of a numbered message, from the last '{' on, so a brace inside
            // the text itself would stay. erase() would throw if a numbered message had no brace.
            std::string text = entry->message + MESSAGE_HEADER;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (entry->id != MESSAGE_NO_ID) text.erase(text.rfind('{'));
            // The number is worked out from the schedule and not counted: a reply due one
            // REPLY_SPACING from now is 1, one due after two spacings is 2. This holds only while
            // the fake clock stands still between the question and this call.
            const long number = (static_cast<long>(entry->timer) - my_time()) / REPLY_SPACING;
            lines.push_back("Reply " + std::to_string(number) +
                            (entry->id == MESSAGE_NO_ID ? " (no ack)" : "") + ": " + text);
        }
        // Without this, replies to an earlier question would show up again in the next result.
        init_message();
        return lines;
    }
    // `question` (lower case, as the message handling passes it) asked by
    // `from` in a frame heard on `port` through WIDE2-1*,RELAY.
    static Lines ask(const std::string& question, const std::string& from = STRANGER,
                     int port = 0) {
        // The addressee field is nine characters wide, hence the four blanks after N0DIG. The star
        // marks WIDE2-1 as already repeated and RELAY as unused, which the path reply has to show.
        uidata_t frame = heard(from + ">APRS,WIDE2-1*,RELAY::N0DIG    :" + question, port);
        send_autoreply(question.c_str(), &frame);
        return queued();
    }
    // A typed line: the "Reply" lines printed.
    Lines type(const std::string& line) {
        // Unlike ask(), this reads the answer from the console. console() hands over the text and
        // empties it, so after type() a test can no longer look for other messages printed by the
        // same line.
        internal_message(line.c_str());
        Lines lines;
        const std::string text = console();
        // Cuts the text at each CR LF and keeps the lines that start with "Reply "; a rest without
        // a line end is dropped. With "Reply 1: x\r\n" the first round finds the end at 10 and the
        // next one starts at 12.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            if (text.compare(start, 6, "Reply ") == 0)
                lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // One question and all the replies it must give, in order. An empty replies list means that
    // nothing may be queued.
    struct Row {
        const char* legend;
        const char* from;
        const char* question;
        Lines replies;
    };
    // Uses EXPECT, so a failing row does not hide the rows after it. The queue is emptied between
    // rows, but settings and the clock carry over from row to row.
    static void run_rows(const std::vector<Row>& rows) {
        for (const Row& row : rows)
            EXPECT_THAT(ask(row.question, row.from), ElementsAreArray(row.replies))
                << row.legend << " (\"" << row.question << "\" from " << row.from << ")";
    }
    // A directly heard station on `port` (from 0) with an optional position.
    static void hear(const std::string& call, int port = 0, const std::string& info = ">hi") {
        // Ports count from 0 here and from 1 in questions and answers, so a station heard on port
        // 0 is listed under P1. The default information ">hi" carries no position, so such a
        // station has no distance.
        uidata_t frame = heard(call + ">APRS:" + info, port);
        do_mheard(&frame);
    }

    std::string file_;
};

// ---- the command table --------------------------------------------------------

TEST_F(ReplyTest, QuestionsFromAStationGoToTheirRow) {
    // Rows that end in "File: ..." show what the command table did not take. "dates" and "mhx"
    // guard against loose matching: the first would match if "date" were tested as a prefix, the
    // second if "mh" did not ask for a following blank.
    run_rows({
        {"path reply, star after the last repeated digipeater",
         STRANGER,
         "ping?",
         {"Reply 1 (no ack): N1ABC>APRS,WIDE2-1*,RELAY:"}},
        {"aprst is the same path reply",
         STRANGER,
         "aprst",
         {"Reply 1 (no ack): N1ABC>APRS,WIDE2-1*,RELAY:"}},
        {"query sign dropped",
         STRANGER,
         "?ping?",
         {"Reply 1 (no ack): N1ABC>APRS,WIDE2-1*,RELAY:"}},
        {"only one sign dropped", STRANGER, "??ping?", {"Reply 1: File: ?ping?"}},
        {"date", STRANGER, "date", {"Reply 1: Dec 20 2026 - 10:00:00"}},
        {"exact test: date with more", STRANGER, "dates", {"Reply 1: File: dates"}},
        {"prefix needs the blank", STRANGER, "mhx", {"Reply 1: File: mhx"}},
        {"unknown question", STRANGER, "hello", {"Reply 1: File: hello"}},
        {"empty question", STRANGER, "", {"Reply 1: File: "}},
        {"a lone query sign is the empty question", STRANGER, "?", {"Reply 1: File: "}},
        {"! kept", STRANGER, "!x", {"Reply 1: File: !x"}},
        {"/ kept", STRANGER, "/x", {"Reply 1: File: /x"}},
        {"\\ kept", STRANGER, "\\x", {"Reply 1: File: \\x"}},
        {"aprsd with an empty heard list sends nothing", STRANGER, "aprsd", {}},
        {"aprsm with nothing queued sends nothing", STRANGER, "aprsm", {}},
        {"aprs? is no message reply", STRANGER, "aprs?", {}},
        {"aprsp is no message reply", STRANGER, "aprsp", {}},
        {"wx? is no message reply", STRANGER, "wx?", {}},
    });
}

TEST_F(ReplyTest, PathReplyMarksTheLastRepeatedDigipeater) {
    // Covers a path without digipeaters, one with unused entries only, a star on the last entry,
    // and a full path of eight. In the last row D1 to D7 have all repeated the frame, but only D7
    // gets the star.
    const struct {
        const char* frame;
        const char* reply;
    } rows[] = {
        {"N1ABC>APRS::N0DIG    :ping?", "N1ABC>APRS:"},
        {"N1ABC>APRS,RELAY,WIDE2-2::N0DIG    :ping?", "N1ABC>APRS,RELAY,WIDE2-2:"},
        {"N1ABC>APRS,RELAY,WIDE2*::N0DIG    :ping?", "N1ABC>APRS,RELAY,WIDE2*:"},
        {"N1ABC>APRS,D1,D2,D3,D4,D5,D6,D7*,D8::N0DIG    :ping?",
         "N1ABC>APRS,D1,D2,D3,D4,D5,D6,D7*,D8:"},
    };
    for (const auto& row : rows) {
        uidata_t frame = heard(row.frame);
        // Called directly because ask() builds its frame with one fixed path.
        send_autoreply("ping?", &frame);
        EXPECT_THAT(queued(), ElementsAre(std::string("Reply 1 (no ack): ") + row.reply))
            << row.frame;
    }
}

TEST_F(ReplyTest, PermissionsOfExitCommandsAndUpdate) {
    // With exits enabled, a refused exit can only be due to who asked. Even N0DIG, the
    // digipeater's own call, gets no rights when it arrives as the sender of a frame.
    digi_enable_exit = 1;
    run_rows({
        {"! from a stranger: message file", STRANGER, "!ptt 0", {"Reply 1: File: !ptt 0"}},
        {"! from the own call: message file", "N0DIG", "!ptt 0", {"Reply 1: File: !ptt 0"}},
        {"exit from a stranger: message file", STRANGER, "exit 3", {"Reply 1: File: exit 3"}},
        {"exit from the own call: message file", "N0DIG", "exit 3", {"Reply 1: File: exit 3"}},
        {"utle from a stranger", STRANGER, "utle", {"Reply 1: upd request is ignored"}},
        {"utle from the owner: tracking not active",
         OWNER,
         "utle",
         {"Reply 1: Sattracker  not active"}},
    });
    // -1 is the value before any ptt command, so this proves that the refused commands were not
    // carried out behind the harmless looking answer.
    EXPECT_EQ(digi_ptt_data, -1);
    EXPECT_EQ(exit_info().state, ACTIVE);

    // The reason for a refusal goes to the console only with verbose on. The replies returned by
    // ask() are not needed below, but the call still empties the queue.
    set_verbose();
    ask("utle", STRANGER);
    EXPECT_THAT(console(), HasSubstr("Ignoring update request for satellite database - "
                                     "requestor is not digi owner.\r\n"));
    ask("utle", OWNER);
    EXPECT_THAT(console(), HasSubstr("Updating Satellite database...\r\n"
                                     "Sattracker not active, missing info in .ini file\r\n"));
}

TEST_F(ReplyTest, RemoteCommandFromTheOwnerIsAnsweredOkAndCmdReplied) {
    // A command that works gives two replies: the file's answer to "!ok" and a status line. The
    // status prints the lowest bit first, so 0xFE, binary 11111110, reads 01111111.
    EXPECT_THAT(
        ask("!ptt 0", OWNER),
        ElementsAre("Reply 1: File: !ok", "Reply 2: Cmd replied 01111111 on Dec 20 2026 10:00:00"));
    EXPECT_EQ(digi_ptt_data, 0xFE);
    // A bad value, an unknown command and a bare "!" each give the single "!error" answer without
    // a status line. The check after them shows that the setting made by the first command is left
    // as it was.
    EXPECT_THAT(ask("!ptt 2", OWNER), ElementsAre("Reply 1: File: !error"));
    EXPECT_THAT(ask("!nonsense", OWNER), ElementsAre("Reply 1: File: !error"));
    EXPECT_THAT(ask("!", OWNER), ElementsAre("Reply 1: File: !error"));
    EXPECT_EQ(digi_ptt_data, 0xFE);
}

TEST_F(ReplyTest, OwnerExitNeedsEnableExit) {
    // The enable switch is still off here, so even the owner's exit is treated as an ordinary
    // question for the message file.
    EXPECT_THAT(ask("exit 300", OWNER), ElementsAre("Reply 1: File: exit 300"));
    EXPECT_EQ(exit_info().state, ACTIVE);

    digi_enable_exit = 1;
    set_verbose();
    console();
    // Only the low eight bits of the number are kept: 300 - 256 = 44. The reply carries an id,
    // since the shutdown has to wait until the owner has acknowledged it.
    EXPECT_THAT(ask("exit 300", OWNER),
                ElementsAre("Reply 1: KORVANTE: System shutdown after acknowlege"));
    EXPECT_THAT(console(), HasSubstr("Recieved shutdown request by digi owner's remote "
                                     "\"?exit 44\" command\r\n"));
    EXPECT_EQ(exit_info().exitcode, 44);
    EXPECT_EQ(stop_status, -1) << "a station's exit waits for the acknowledgement";
}

TEST_F(ReplyTest, ExitStatusOfTheQuestion) {
    digi_enable_exit = 1;
    // Without a number the status is 2, also for "exitnow", as exit is matched by its first
    // letters without a blank. Text that is no number gives 0. Otherwise the low byte counts: -1
    // becomes 255, and so does a number too large to be held.
    const struct {
        const char* question;
        int status;
    } rows[] = {
        {"exit 300", 44},  {"exit", 2},      {"exitnow", 2}, {"exit 0", 0},
        {"exit 255", 255}, {"exit -1", 255}, {"exit x", 0},  {"exit 99999999999999999999", 255},
    };
    // A later exit request replaces the status of the earlier one, which lets all rows run in one
    // test.
    for (const auto& row : rows) {
        ask(row.question, OWNER);
        EXPECT_EQ(exit_info().exitcode, row.status) << row.question;
    }
}

TEST_F(ReplyTest, KeyboardMayExitAndRunCommands) {
    // The x leaves the first position as it was and the 0 clears the second, giving 10111111. No
    // owner's call is involved: a typed line has the right to run commands by itself.
    EXPECT_THAT(
        type("!ptt x0"),
        ElementsAre("Reply 1: File: !ok", "Reply 2: Cmd replied 10111111 on Dec 20 2026 10:00:00"));
    EXPECT_THAT(type("utle"), ElementsAre("Reply 1: Sattracker  not active"));
    // Typed lines are taken in any case, while ask() expects its caller to pass lower case.
    EXPECT_THAT(type("DATE"), ElementsAre("Reply 1: Dec 20 2026 - 10:00:00"));

    type("EXIT 5");  // enable_exit 0 does not bind the keyboard
    // The handler has already run when type() returns, where a station's exit would still be
    // waiting for its acknowledgement.
    EXPECT_EQ(stop_status, 5);
    EXPECT_EQ(exit_info().exitcode, 5);
    EXPECT_EQ(exit_info().state, ACTIVE) << "no shutdown notice from the keyboard";
}

TEST_F(ReplyTest, KeyboardExitIsSaidBeforeTheProgramEnds) {
    type("exit");
    EXPECT_EQ(stop_status, 2);
    // Goes round type() on purpose, because type() would use up the console text that the next
    // line examines.
    internal_message("exit 7");
    EXPECT_THAT(console(), HasSubstr("Exit via keyboard command, exit code: 7\r\n"));
}

TEST_F(ReplyTest, AutomessagesMayRunCommandsButNeverExit) {
    digi_enable_exit = 1;
    uidata_t frame = heard("N0OWN>APRS::N0DIG    :x", 0);
    // The frame comes from the owner and exits are enabled, so a question from that station would
    // be obeyed. As an automessage the same text is only looked up in the message file.
    auto_message("exit 3", &frame, 1);
    EXPECT_THAT(queued(), ElementsAre("Reply 1: File: exit 3"));
    EXPECT_EQ(exit_info().state, ACTIVE);
    EXPECT_EQ(stop_status, -1);

    uidata_t own = heard("N0DIG>APRS::N0DIG    :x", 0);
    // The own call is enough here, although the same command from the same call is refused when it
    // comes in as a station's question.
    auto_message("!ptt 0", &own, 1);
    EXPECT_EQ(digi_ptt_data, 0xFE);
    set_verbose();
    auto_message("utle", &own, 1);
    EXPECT_THAT(console(), HasSubstr("Updating Satellite database...\r\n"));
    EXPECT_THAT(console(), Not(HasSubstr("New message, send auto-response")));
}

TEST_F(ReplyTest, OnlyQuestionsFromStationsAreAnnounced) {
    set_verbose();
    ask("date");
    EXPECT_THAT(console(), HasSubstr("New message, send auto-response message back\r\n"));
    type("date");
    EXPECT_THAT(console(), Not(HasSubstr("New message")));
}

TEST_F(ReplyTest, MalformedArgumentsGetTheUsageAnswer) {
    // A malformed argument is answered by looking up a usage question in place of the one asked,
    // so the message file supplies the wording. One character or none is taken as a port, so "mh
    // x" leads to "mh <port>"; ten characters, as in "n0call-123", are too long for a call and
    // lead to "mh <call>". The word that was used, mh or mheard, is kept.
    run_rows({
        {"usage text itself", STRANGER, "mh <port>", {"Reply 1: File: mh <port>"}},
        {"usage text itself", STRANGER, "mheard <call>", {"Reply 1: File: mheard <call>"}},
        {"usage text itself", STRANGER, "dx <port>", {"Reply 1: File: dx <port>"}},
        {"usage text itself", STRANGER, "tlm <src>", {"Reply 1: File: tlm <src>"}},
        {"usage text itself", STRANGER, "sat <sat>", {"Reply 1: File: sat <sat>"}},
        {"usage text itself", STRANGER, "trk <sat>", {"Reply 1: File: trk <sat>"}},
        {"port 9", STRANGER, "mh 9", {"Reply 1: File: mh <port>"}},
        {"a letter", STRANGER, "mh x", {"Reply 1: File: mh <port>"}},
        {"mheard keeps its word", STRANGER, "mheard x", {"Reply 1: File: mheard <port>"}},
        {"no argument", STRANGER, "mh ", {"Reply 1: File: mh <port>"}},
        {"call of 10", STRANGER, "mh n0call-123", {"Reply 1: File: mh <call>"}},
        {"call of 10", STRANGER, "mheard 0123456789", {"Reply 1: File: mheard <call>"}},
        {"dx letter", STRANGER, "dx x", {"Reply 1: File: dx <port>"}},
        {"dx port 9", STRANGER, "dx 9", {"Reply 1: File: dx <port>"}},
        {"dx call of 10", STRANGER, "dx 0123456789", {"Reply 1: File: dx <call>"}},
        {"tlm a6", STRANGER, "tlm a6", {"Reply 1: File: tlm <src>"}},
        {"tlm a0", STRANGER, "tlm a0", {"Reply 1: File: tlm <src>"}},
        {"tlm b9", STRANGER, "tlm b9", {"Reply 1: File: tlm <src>"}},
        {"tlm a alone", STRANGER, "tlm a", {"Reply 1: File: tlm <src>"}},
        {"tlm a12", STRANGER, "tlm a12", {"Reply 1: File: tlm <src>"}},
        {"tlm x1", STRANGER, "tlm x1", {"Reply 1: File: tlm <src>"}},
    });
}

TEST_F(ReplyTest, TelemetryWithoutChannelsIsNotActive) {
    // These arguments are well formed, so they get past the usage check and fail only for want of
    // a source. A5 is the highest analog channel accepted, and "b" without a digit is reported as
    // B0.
    run_rows({
        {"analog", STRANGER, "tlm a1", {"Reply 1: Telemetry   source A1   not active"}},
        {"analog", STRANGER, "tlm a5", {"Reply 1: Telemetry   source A5   not active"}},
        {"bit", STRANGER, "tlm b3", {"Reply 1: Telemetry   source B3   not active"}},
        {"whole byte", STRANGER, "tlm b", {"Reply 1: Telemetry   source B0   not active"}},
    });
}

TEST_F(ReplyTest, SatelliteQuestionsWithoutTrackingAreNotActive) {
    // Verbose adds the reason on the console. run_rows() does not read the console, so the text of
    // all four questions is still there for the check after the table.
    set_verbose();
    run_rows({
        {"sat", STRANGER, "sat ao40", {"Reply 1: Sattracker  not active"}},
        {"sat list", STRANGER, "sat list", {"Reply 1: Sattracker  not active"}},
        {"trk", STRANGER, "trk ao40, fo29", {"Reply 1: Sattracker  not active"}},
        {"sats", STRANGER, "sats", {"Reply 1: Sattracker  not active"}},
    });
    EXPECT_THAT(console(), HasSubstr("Sattracker not active, missing info in .ini file\r\n"));
}

// ---- beacons on demand -----------------------------------------------------------

TEST_F(ReplyTest, AprsQuerySendsEveryBeaconAndNoReply) {
    const std::string beacon = ::testing::TempDir() + "reply_test_beacon.txt";
    std::ofstream(beacon) << ">beacon text\n";
    // The beacon handler reads its file name from the next line of the file.
    FILE* rest = std::tmpfile();
    // ASSERT is needed here, since the stdio calls below cannot work with a null stream.
    ASSERT_NE(rest, nullptr);
    std::fputs((beacon + "\n").c_str(), rest);
    std::rewind(rest);
    // The stream has to be in place before ini() runs, as the beacon line is complete only with
    // the line after it. It is taken out again before fclose(), so nothing is left pointing to a
    // closed file.
    ini_fd = rest;
    ini("beacon: 0 2 APRS", 1);
    ini_fd = nullptr;
    std::fclose(rest);
    // Silence means that the beacon line was accepted; otherwise the missing frames below would be
    // blamed on the query.
    ASSERT_EQ(console(), "");

    for (const char* question : {"aprs?", "aprsp", "?aprs?"}) {
        // Clearing before each question makes the count of one belong to that question alone.
        tnc_memory_sent().clear();
        EXPECT_THAT(ask(question), ElementsAre()) << question;
        ASSERT_EQ(tnc_memory_sent().size(), 1u) << question;
        uidata_t sent{};
        ASSERT_EQ(frame2uidata_quiet(&tnc_memory_sent()[0], &sent), 1);
        // The line end of the beacon file is not sent as it is: the frame closes with a carriage
        // return.
        EXPECT_EQ(test::monitor(sent), "N0DIG>APRS:>beacon text<0x0D>") << question;
        // Port 2 of the beacon line is port 1 at the driver, which counts from 0.
        EXPECT_EQ(tnc_memory_sent()[0].port, 1);
    }
    tnc_memory_sent().clear();
    EXPECT_THAT(ask("wx?"), ElementsAre());
    EXPECT_TRUE(tnc_memory_sent().empty()) << "no weather job: nothing to send";
    std::remove(beacon.c_str());
}

// ---- heard list ------------------------------------------------------------------

TEST_F(ReplyTest, HeardListOfAPortFourCallsALine) {
    // The minute between calls gives each station its own time, and the list runs from the latest
    // back. Six calls make one line of four and one of two; each call is padded to nine characters
    // with two blanks between neighbours.
    for (const char* call : {"N1AAA", "N1BBB", "N1CCC", "N1DDD", "N1EEE", "N1FFF"}) {
        hear(call, 0);
        advance_fake_time(60);
    }
    hear("N2OTH", 1);
    EXPECT_THAT(ask("mh 1"), ElementsAre("Reply 1: Heard direct on port 1: 6 calls      sent",
                                         "Reply 2: P1 N1FFF      N1EEE      N1DDD      N1CCC    ",
                                         "Reply 3: P1 N1BBB      N1AAA    "));
    EXPECT_THAT(ask("mh 2"), ElementsAre("Reply 1: Heard direct on port 2: 1 call sent",
                                         "Reply 2: P2 N2OTH    "));
    EXPECT_THAT(ask("mheard 3"), ElementsAre("Reply 1: Heard direct on port 3: none"));
    // Port 0 asks for all ports together. N2OTH was heard last and therefore leads, and the seven
    // calls split into four and three.
    EXPECT_THAT(ask("mh 0"), ElementsAre("Reply 1: Heard direct on port 0: 7 calls      sent",
                                         "Reply 2: P0 N2OTH      N1FFF      N1EEE      N1DDD    ",
                                         "Reply 3: P0 N1CCC      N1BBB      N1AAA    "));
    // The limit applies to the number in the first line as well as to the list, and it is the
    // oldest call, N1AAA, that drops out.
    digi_heard_show = 5;
    EXPECT_THAT(ask("mh 1"), ElementsAre("Reply 1: Heard direct on port 1: 5 calls      sent",
                                         "Reply 2: P1 N1FFF      N1EEE      N1DDD      N1CCC    ",
                                         "Reply 3: P1 N1BBB    "));
    // Zero shows nothing at all, unlike digi_heard_size, where SetUp uses zero for no limit.
    digi_heard_show = 0;
    EXPECT_THAT(ask("mh 1"), ElementsAre("Reply 1: Heard direct on port 1: none"));
}

TEST_F(ReplyTest, PortBeyondTheDriverIsNotActive) {
    // The ports set up by the base fixture have to go before the driver is given just two.
    tnc_reset();
    tnc_use_memory_ports(2);
    ASSERT_EQ(mac_ports(), 2);
    // 3 is a valid port number, so the answer is not the usage text but a note that the driver has
    // no such port. Port 2, the last one present, is answered as usual.
    EXPECT_THAT(ask("mh 3"), ElementsAre("Reply 1: Digi port 3 not active"));
    EXPECT_THAT(ask("dx 3"), ElementsAre("Reply 1: Digi port 3 not active"));
    EXPECT_THAT(ask("mh 2"), ElementsAre("Reply 1: Heard direct on port 2: none"));
}

TEST_F(ReplyTest, HeardListSummary) {
    EXPECT_THAT(ask("mh stat"), ElementsAre("Reply 1: Heard list  empty"));
    hear("N1AAA", 0);
    // 3725 seconds are 1 h 2 min 5 s, so the other two stations are heard at 11:02:05. The summary
    // must still name 10:00:00, the time of the oldest entry.
    advance_fake_time(3725);
    hear("N1BBB", 1);
    hear("N1CCC", 2);
    EXPECT_THAT(ask("mheard stat"),
                ElementsAre("Reply 1: Heard 3     calls, from Dec 20 2026, 10:00:00"));
    // Questions arrive lower-cased, but the word is taken in any case.
    uidata_t frame = heard("N1ABC>APRS::N0DIG    :x");
    send_autoreply("mh STAT", &frame);
    EXPECT_THAT(queued(), ElementsAre("Reply 1: Heard 3     calls, from Dec 20 2026, 10:00:00"));
}

TEST_F(ReplyTest, CallInTheHeardListOncePerPort) {
    hear("N0CALL", 0);
    // Moves the clock to 10:01:30, so the two entries for N0CALL can be told apart by time as well
    // as by port.
    advance_fake_time(90);
    hear("N0CALL", 2);
    hear("N0CALL-7", 1);
    // Each port keeps its own entry, so one call can give several replies, lowest port first. The
    // SSID is part of the call: N0CALL-7 is not found here and has to be asked for by its full
    // name.
    EXPECT_THAT(ask("mh n0call"),
                ElementsAre("Reply 1:    N0CALL rx Dec 20 2026 - 10:00:00 on port 1",
                            "Reply 2:    N0CALL rx Dec 20 2026 - 10:01:30 on port 3"));
    EXPECT_THAT(ask("mheard n0call-7"),
                ElementsAre("Reply 1:  N0CALL-7 rx Dec 20 2026 - 10:01:30 on port 2"));
    // The call is quoted as it was asked, in lower case; the DX answer quotes it in upper case.
    EXPECT_THAT(ask("mh n9zzz"), ElementsAre("Reply 1: Not found:  \"n9zzz\""));
}

TEST_F(ReplyTest, DirectStationsFiveAtMost) {
    // The clock does not move here, so the order cannot come from the times: the station heard
    // last still comes first.
    for (const char* call : {"N1AAA", "N1BBB", "N1CCC"}) hear(call, 0);
    EXPECT_THAT(ask("aprsd"), ElementsAre("Reply 1 (no ack): Directs= N1CCC N1BBB N1AAA"));
    // Makes seven stations on two ports. The answer mixes the ports and keeps the five latest, so
    // N1AAA and N1BBB fall out.
    for (const char* call : {"N1DDD", "N1EEE", "N1FFF", "N1GGG"}) hear(call, 1);
    EXPECT_THAT(ask("aprsd"),
                ElementsAre("Reply 1 (no ack): Directs= N1GGG N1FFF N1EEE N1DDD N1CCC"));
}

// ---- DX --------------------------------------------------------------------------

class DxReplyTest : public ReplyTest {
   protected:
    // The position is the point from which the distances and bearings in these tests are measured,
    // so it has to be known before any station is heard.
    void SetUp() override {
        ReplyTest::SetUp();
        ini("digi_pos: 5230.00N 00500.00E");
        ini("dx_level: 1,2,3 0-1000 48");
        console();
    }
};

TEST_F(DxReplyTest, BestAndSecondPerTimeWindow) {
    hear("N1FAR", 0, FAR);
    // Puts N1FAR two hours back, outside the one-hour window but inside 24 hours and "all".
    advance_fake_time(2 * SECONDS_PER_HOUR);
    hear("N1NEA", 0, NEAR);
    hear("N2FAR", 1, FARTHER);

    // Each window gives its own reply, in the order of this line. A later dx_times line replaces
    // the earlier one, as the number of replies below shows.
    ini("dx_times: all,1");
    // The distance belongs to the first call; the second call is the runner-up in the same window.
    // Within one hour only N1NEA is left, so there is no runner-up.
    EXPECT_THAT(ask("dx 1"), ElementsAre("Reply 1: DX P1 of all   130.4 km N1FAR       N1NEA",
                                         "Reply 2: DX P1 of  1h    67.6 km N1NEA    "));
    ini("dx_times: 1,all");
    EXPECT_THAT(ask("dx 1"), ElementsAre("Reply 1: DX P1 of  1h    67.6 km N1NEA    ",
                                         "Reply 2: DX P1 of all   130.4 km N1FAR       N1NEA"));
    ini("dx_times: 24");
    // Port 0 again covers all ports: 222.2 km on the second port beats 130.4 km on the first.
    EXPECT_THAT(ask("dx 0"), ElementsAre("Reply 1: DX P0 of 24h   222.2 km N2FAR       N1FAR"));
    // An empty window has two wordings, one naming the hours and one for the unlimited list.
    EXPECT_THAT(ask("dx 3"), ElementsAre("Reply 1: DX-P3 no rx in last 24h"));
    ini("dx_times: all");
    EXPECT_THAT(ask("dx 3"), ElementsAre("Reply 1: DX-P3 empty DX list!"));
}

TEST_F(DxReplyTest, NoTimesNoReply) {
    hear("N1FAR", 0, FAR);
    // A station with a distance is on the list, but without a dx_times line there is no window to
    // report on, so not even an "empty" answer is sent.
    EXPECT_THAT(ask("dx 1"), ElementsAre());
}

TEST_F(DxReplyTest, CallWithDistanceAndBearing) {
    hear("N1FAR", 0, FAR);
    hear("N0POS", 0);
    // N2TWO gets two entries, the first without a position. The search must not stop there with
    // "Unknown pos" but go on to the third port, where a distance is known.
    hear("N2TWO", 0);
    hear("N2TWO", 2, FARTHER);
    run_rows({
        {"known position",
         STRANGER,
         "dx n1far",
         {"Reply 1:     N1FAR     130.4 km  bearing 213 degrees"}},
        {"no position", STRANGER, "dx n0pos", {"Reply 1: Unknown pos:\"N0POS\""}},
        {"not heard", STRANGER, "dx n9zzz", {"Reply 1: Not found:  \"N9ZZZ\""}},
        {"a later port with a distance wins",
         STRANGER,
         "dx n2two",
         {"Reply 1:     N2TWO     222.2 km  bearing 180 degrees"}},
    });
    // Changes the unit but not the bearing. The figure in miles is left open by the test.
    ini("dx_metric: mi");
    EXPECT_THAT(ask("dx n1far"), ElementsAre(HasSubstr(" mi  bearing 213 degrees")));
}

// ---- queued messages -------------------------------------------------------------

TEST_F(ReplyTest, AprsmRetransmitsTheRequestersQueuedMessagesNow) {
    ini("message_path: 1");
    uidata_t mine = heard("N1ABC>APRS::N0DIG    :x");
    uidata_t other = heard("N2DEF>APRS::N0DIG    :x");
    // Both messages take the third reply slot, so neither is due yet and anything sent below is
    // the work of the query.
    send_message(ACK, 3, "for you", &mine);
    send_message(ACK, 3, "for another", &other);
    tnc_memory_sent().clear();

    // ask() cannot be used, since it would empty the queue that is checked at the end.
    send_autoreply("aprsm", &mine);
    ASSERT_EQ(tnc_memory_sent().size(), 1u);
    uidata_t sent{};
    ASSERT_EQ(frame2uidata_quiet(&tnc_memory_sent()[0], &sent), 1);
    // The text ends at the brace because the id after it is not fixed by this test.
    EXPECT_THAT(test::monitor(sent), HasSubstr("::N1ABC    :for you{"));
    // Nothing else queued, and the entries keep their schedule.
    int entries = 0;
    // The extra transmission must not use up one of the regular tries or move the next one, so
    // count and timer still have their starting values.
    for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get()) {
        ++entries;
        EXPECT_EQ(entry->count, ID_COUNT);
        EXPECT_EQ(entry->timer, my_time() + 3 * REPLY_SPACING);
    }
    EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace korvante
