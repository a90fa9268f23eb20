// The message file: its format, the placeholders, reloading, every kind of
// answer, owner-only commands, and questions that try to make the host run
// or read something the operator did not write.
//
// Replies are read back from the outgoing queue, oldest first, as
// "<reply number> <data field>": the number is the delay over 10 s, the
// trailing CR is dropped and a message id shows as "{#".
#include "message/query.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "output/output.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

using Replies = std::vector<std::string>;

// The addressee between the two colons is padded with blanks to nine characters, so N0DIG is
// followed by four. RunTimeSubstitution expects this exact text back from %x, blanks and id
// included, so a change here has to be repeated there.
constexpr char REQUEST[] = "N1ABC>APRS,WIDE1-1*,WIDE2-1::N0DIG    :help{1";
// It starts with a blank because drain() puts one between the reply number and the data field.
// N1ABC is padded to nine characters as in a real message.
constexpr char TO_REQUESTER[] = " :N1ABC    :";
constexpr char BOOT_TEXT[] = "Dec 20 2026 - 10:00:00";  // the fixture's clock, TZ=UTC
// How long a test waits in real time for a quick command to end.
constexpr auto COMMAND_PATIENCE = std::chrono::seconds(10);

// Reply `n`, a message with an id to the requester.
std::string msg(int n, const std::string& text) {
    // msg(2, "World") gives "2 :N1ABC    :World{#", the form drain() produces for a queued message
    // whose id is a number.
    return std::to_string(n) + TO_REQUESTER + text + "{#";
}

// Each test works in a folder of its own that is also the current directory, so relative names in
// commands, such as log.txt, land there and files() shows anything created by surprise. Questions
// go in through ask() and come back through drain() as plain strings, which lets most tests be
// tables of question and expected replies.
class QueryTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korvante_query_") + info->name() + "_" + std::to_string(getpid()));
        // A folder of the same name can be left from an earlier run that got the same process id;
        // its files would upset the tests that compare files() with an exact list.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Commands run here, so whatever they might create stays in sight.
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        // The ini file is named but never written: the tests that compare files() with an exact
        // list do not expect it. Naming it makes the test's folder the configuration folder.
        set_config_folder(path("korvante.ini").c_str());
        ini("digi_owner: N0OWN");
        request_ = heard(REQUEST);
        // console() hands over the collected text and empties it. Calling it here drops whatever
        // the setup printed, so a test can compare its first console() with an exact string.
        console();
    }
    void TearDown() override {
        // The reset comes first, while the folder still exists. It also puts the command bound
        // back to its default, so a test that changed it does not affect the next one.
        query_reset();
        // Leave the folder before deleting it, otherwise the process would be left with a current
        // directory that no longer exists.
        std::filesystem::current_path(cwd_);
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write(const std::string& name, const std::string& content) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. A set_mtime() that follows is therefore not undone by a late write.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    std::string read(const std::string& name) const {
        // A file that does not exist reads as an empty string. OwnerOnlyCommands relies on this:
        // an expected "" means the command never created ran.txt.
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    // Every file in the test's folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives names in no defined order, so they are sorted to be comparable
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    void set_mtime(const std::string& name, std::time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        // A failing ASSERT leaves this helper but not the test that called it; the test goes on
        // and is reported as failed.
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
    }

    // The message file `content`, read as at start.
    void load(const std::string& content) {
        // The time is pinned to TEST_MTIME, so later rewrites count as a change only when a test
        // moves it. The explicit init_message() reads the file even though consecutive loads in a
        // table carry the same time.
        digi_message_file = write("messages.txt", content);
        set_mtime("messages.txt", TEST_MTIME);
        init_message();
    }

    // Run the passes until no command of a question from the air is left.
    void finish() {
        // The limit is taken from the steady clock because the test's own clock moves only when a
        // test advances it. A command that never ends thus gives a failed expectation after ten
        // seconds instead of a test run that hangs. The poll without descriptors is just a pause
        // of 2 ms between passes.
        const auto end = std::chrono::steady_clock::now() + COMMAND_PATIENCE;
        while (query_busy() && std::chrono::steady_clock::now() < end) {
            do_queries();
            poll(nullptr, 0, 2);
        }
        EXPECT_EQ(query_busy(), 0) << "a command did not end";
    }

    // The queue as replies, oldest first; then emptied.
    Replies drain() {
        Replies rows;
        // The list holds the newest message first, so each row is inserted at the front to get the
        // order of sending.
        for (const message_t* m = msg_list_p(); m; m = m->next.get()) {
            std::string text = m->message;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            // Ids come from a running counter, so they are masked: "Hello{12" becomes "Hello{#".
            // Only a last brace followed by nothing but digits, at least one, counts as an id; any
            // other text with a brace stays as it is.
            const size_t brace = text.rfind('{');
            if (brace != std::string::npos && brace + 1 < text.size() &&
                text.find_first_not_of("0123456789", brace + 1) == std::string::npos)
                text = text.substr(0, brace) + "{#";
            // The number is the time still left, divided by the spacing: with 10 s, a message due
            // in 20 s is reply 2. The clock must not be advanced between queueing and this call,
            // or the numbers come out too low.
            const long delay = static_cast<long>(m->timer - my_time());
            rows.insert(rows.begin(), std::to_string(delay / REPLY_SPACING) + " " + text);
        }
        // Emptying the queue lets the next question start with none of the earlier replies in its
        // result.
        message_reset();
        return rows;
    }

    // The replies to `question` asked by `frame`, every command ended.
    Replies ask(const std::string& question, uidata_t frame) {
        // The frame was taken by value because the call wants a pointer it may write through;
        // request_ therefore stays the same for every case of a table.
        send_autoreply_query(question.c_str(), &frame);
        finish();
        return drain();
    }
    Replies ask(const std::string& question) { return ask(question, request_); }

    static constexpr std::time_t TEST_MTIME = 1'700'000'000;

    std::filesystem::path dir_;
    std::filesystem::path cwd_;
    uidata_t request_{};
};

// ---- the file format ---------------------------------------------------------------

TEST_F(QueryTest, FileFormat) {
    // These lengths sit around the limits of the format. A line is read in pieces of 255
    // characters, so 255 a and 45 b become two answers, the first cut to 127. A query line keeps
    // 127 characters including its "?", so of 199 q only 126 remain: a question of 126 q matches
    // and one of 127 does not.
    const std::string a255(255, 'a');
    const std::string q199(199, 'q');
    struct {
        const char* legend;
        std::string file;
        std::string question;
        Replies replies;
    } const cases[] = {
        {"comments and empty lines are skipped",
         "# top\n\n?help\nHello\n#x\n\nWorld\n",
         "help",
         {msg(1, "Hello"), msg(2, "World")}},
        {"patterns joined by |, each with its own ?",
         "?help|?h*\nOne\nTwo\n",
         "h",
         {msg(1, "One"), msg(2, "Two")}},
        {"h* matches hello", "?help|?h*\nOne\nTwo\n", "hello", {msg(1, "One"), msg(2, "Two")}},
        {"a pattern without ?", "?info|help\nOne\n", "help", {msg(1, "One")}},
        {"query lines are lower-cased", "?HeLp\nOne\n", "help", {msg(1, "One")}},
        {"several query lines match, in file order",
         "?h*\nA\n?help\nB\n?x\nX\n?*\nC\n",
         "help",
         {msg(1, "A"), msg(2, "B"), msg(3, "C")}},
        {"nothing matches: the default answer with the question",
         "?x\nX\n?\nNo idea about %q\nTry help\n",
         "weather",
         {msg(1, "No idea about weather"), msg(2, "Try help")}},
        {"a match leaves the default answer out", "?x\nX\n?\nDefault\n", "x", {msg(1, "X")}},
        {"no default answer", "?x\nX\n", "weather", {msg(1, "No messages specified")}},
        {"an empty file", "", "help", {msg(1, "No messages specified")}},
        {"answers before the first query line answer nothing",
         "Orphan\n?\nDefault\n",
         "orphan",
         {msg(1, "Default")}},
        {"CR and LF end a line", "?a\r\nfoo\rbar\nnext\n", "a", {msg(1, "foo"), msg(2, "next")}},
        {"a line without its line end at the end of the file", "?a\nlast", "a", {msg(1, "last")}},
        {"an answer line is cut to 127",
         "?a\n" + std::string(200, 'x') + "\n",
         "a",
         {msg(1, std::string(127, 'x'))}},
        {"an answer of 128 keeps 127",
         "?a\n" + std::string(128, 'x') + "\n",
         "a",
         {msg(1, std::string(127, 'x'))}},
        {"an answer of 127 stays whole",
         "?a\n" + std::string(127, 'x') + "\n",
         "a",
         {msg(1, std::string(127, 'x'))}},
        {"after 255 characters a line goes on as a line of its own",
         "?a\n" + a255 + std::string(45, 'b') + "\n",
         "a",
         {msg(1, std::string(127, 'a')), msg(2, std::string(45, 'b'))}},
        {"a line of exactly 255 leaves no empty line behind",
         "?a\n" + a255 + "\nB\n",
         "a",
         {msg(1, std::string(127, 'a')), msg(2, "B")}},
        {"a query line holds 127 characters",
         "?" + q199 + "\nLong\n",
         std::string(126, 'q'),
         {msg(1, "Long")}},
        {"its 128th character is gone",
         "?" + q199 + "\nLong\n?\nD\n",
         std::string(127, 'q'),
         {msg(1, "D")}},
        {"an empty question gets the default answer", "?\nD\n?x\nX\n", "", {msg(1, "D")}},
        {"a question that looks like a command comes back as text",
         "?\n%q\n",
         "!touch pwned",
         {msg(1, "!touch pwned")}},
        {"a question that looks like a data field comes back as text",
         "?\n%q\n",
         ":n1xyz    :hi",
         {msg(1, ":n1xyz    :hi")}},
        {"an apostrophe pattern keeps matching every answer",
         "?it's\nA %q\nB\n",
         "it's",
         {msg(1, "A it.s"), msg(2, "B")}},
    };
    for (const auto& c : cases) {
        load(c.file);
        EXPECT_EQ(ask(c.question), c.replies) << c.legend;
    }
    // The table also asks "!touch pwned" and inserts it with %q; had it been run, a second file
    // would show up here.
    EXPECT_EQ(files(), (std::vector<std::string>{"messages.txt"}));
}

// The last argument selects what is searched: 0 for the query lines that match the question, 1 for
// the default answers. The default block lies between the two matches, so going from A to B also
// shows that it is skipped. After the end, a further query_next() gives nullptr again instead of
// starting over.
TEST_F(QueryTest, FirstAndNextFindInFileOrder) {
    load("?a|b\nA\n?\nD1\nD2\n?b\nB\n");
    EXPECT_STREQ(query_first("b", &request_, 0), "A");
    EXPECT_STREQ(query_next("b", &request_, 0), "B");
    EXPECT_EQ(query_next("b", &request_, 0), nullptr);
    EXPECT_EQ(query_next("b", &request_, 0), nullptr) << "the place is forgotten";
    EXPECT_STREQ(query_first("zz", &request_, 1), "D1");
    EXPECT_STREQ(query_next("zz", &request_, 1), "D2");
    EXPECT_EQ(query_next("zz", &request_, 1), nullptr);
    EXPECT_EQ(query_first("zz", &request_, 0), nullptr);
}

// ---- placeholders ------------------------------------------------------------------

TEST_F(QueryTest, ReadTimePlaceholdersAreFilledInOnce) {
    // %b, %o, %d, %p and %v are filled when the file is read, %q only when an answer goes out. The
    // third line holds what must survive both steps: a doubled %, the unknown %z and a lone % at
    // the end.
    load("?p\nStart %b, owner %o, call %d, ports %p\n%v\n100%% full %q %z %\n");
    const Replies replies = ask("p");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0],
              msg(1, std::string("Start ") + BOOT_TEXT + ", owner N0OWN, call N0DIG, ports 8"));
    // The version, then the build date and time: their shape.
    const std::string head = msg(2, std::string("KORVANTE ") + KORVANTE_VERSION + ": ");
    // msg() appends "{#" to the head, so its last two characters are left out of the comparison.
    // What remains ends in ": ", and the text after it is the build date checked below.
    ASSERT_EQ(replies[1].rfind(head.substr(0, head.size() - 2), 0), 0u) << replies[1];
    // The build time differs from build to build, so digits are mapped to 9 and letters to A or a.
    // A text like "Dec 20 2026 - 10:00:00" becomes "Aaa 99 9999 - 99:99:99".
    std::string shape = replies[1].substr(head.size() - 2);
    for (char& c : shape)
        c = is_ascii_digit(c) ? '9' : is_ascii_upper(c) ? 'A' : is_ascii_lower(c) ? 'a' : c;
    EXPECT_EQ(shape, "Aaa 99 9999 - 99:99:99{#") << replies[1];
    EXPECT_EQ(replies[2], msg(3, "100%% full p %z %"));

    // The stored text does not follow later changes of what it showed.
    ini("digi_owner: N9NEW");
    std::strcpy(digi_digi_call, "N9DIG");
    advance_fake_time(3600);
    EXPECT_EQ(ask("p").front(),
              msg(1, std::string("Start ") + BOOT_TEXT + ", owner N0OWN, call N0DIG, ports 8"));
}

// The first character of the answer decides how strictly inserted text is treated. After "!" or
// ">" only letters, digits, blanks and hyphens inside a word survive; in any other answer just the
// apostrophe is replaced. Each replaced byte becomes one period, so "--b" turns into ".-b": only
// the hyphen that starts the word is changed.
TEST_F(QueryTest, RunTimeSubstitution) {
    const std::string hundred(100, 'a');
    const std::string long_question(300, 'l');
    struct {
        const char* legend;
        const char* answer;
        std::string question;
        std::string filled;
    } const cases[] = {
        {"the question", "You asked %q.", "help me", "You asked help me."},
        {"apostrophes become periods", "Q: %q", "it's 'x'", "Q: it.s .x."},
        {"other characters stay in a message", "%q", "a;b|$(c)`d`\\", "a;b|$(c)`d`\\"},
        {"an escaped line is a message", "\\%q", "a;b", "\\a;b"},
        {"a command keeps letters, digits, blanks, hyphens", "!echo %q", "n0call-5 ok",
         "!echo n0call-5 ok"},
        {"a command gets periods for the rest", "!echo %q", "a;b|c&d$e`f\\g/h.i\"j'k",
         "!echo a.b.c.d.e.f.g.h.i.j.k"},
        {"a hyphen starting a word is no option", "!echo %q", "-rf a --b c-d",
         "!echo .rf a .-b c-d"},
        {"a file name is sanitised too", ">%q", "../../etc/passwd", ">......etc.passwd"},
        {"other placeholders stay", "%y %Q %", "q", "%y %Q %"},
        {"too long to insert: only the % is written", "Q: %q", long_question, "Q: %q"},
        {"the result is cut to 128", "%q%q", hundred, std::string(128, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_runtime_replace(c.question.c_str(), c.answer, &request_), c.filled)
            << c.legend;

    // %x inserts the whole request frame. In a message it stays as received; in the command below
    // ">", ",", "*", ":" and "{" each become a period, which is why "WIDE1-1*," ends up as
    // "WIDE1-1..".
    EXPECT_EQ(std::string(query_runtime_replace("q", "%x", &request_)),
              "N1ABC>APRS,WIDE1-1*,WIDE2-1::N0DIG    :help{1");
    EXPECT_EQ(std::string(query_runtime_replace("q", "!echo %x", &request_)),
              "!echo N1ABC.APRS.WIDE1-1..WIDE2-1..N0DIG    .help.1");
}

// ---- reloading ---------------------------------------------------------------------

TEST_F(QueryTest, ReloadsWhenTheModificationTimeChanges) {
    load("?a\nA1\n");
    EXPECT_EQ(ask("a"), Replies{msg(1, "A1")});

    // Writing stamps the file with the present time, so the old time has to be set afterwards.
    // Otherwise this would count as a change and the reply would be A2.
    write("messages.txt", "?a\nA2\n");
    set_mtime("messages.txt", TEST_MTIME);
    EXPECT_EQ(ask("a"), Replies{msg(1, "A1")}) << "same time: not read again";

    // The content is not written again here; the moved time alone must trigger the reading.
    set_mtime("messages.txt", TEST_MTIME + 10);
    EXPECT_EQ(ask("a"), Replies{msg(1, "A2")}) << "new time: the next question sees it";

    set_mtime("messages.txt", TEST_MTIME - 10);
    write("messages.txt", "?a\nA3\n");
    set_mtime("messages.txt", TEST_MTIME - 10);
    EXPECT_EQ(ask("a"), Replies{msg(1, "A3")}) << "an older time differs too";

    std::filesystem::remove(path("messages.txt"));
    EXPECT_EQ(ask("a"), Replies{msg(1, "A3")}) << "a vanished file keeps the list";
    EXPECT_EQ(console(), "");

    // No time is set this time: the new file carries the present time, which differs from the last
    // one remembered, and so it is read.
    write("messages.txt", "?a\nA4\n");
    EXPECT_EQ(ask("a"), Replies{msg(1, "A4")}) << "back again";
}

// No file name at all is accepted in silence, while a name that leads to no file is reported at
// start. Both leave an empty list, which is answered with "No messages specified".
TEST_F(QueryTest, MissingAndUnreadableFiles) {
    digi_message_file = "";
    init_message();
    EXPECT_EQ(console(), "");
    EXPECT_EQ(ask("a"), Replies{msg(1, "No messages specified")});

    digi_message_file = path("later.txt");
    init_message();
    EXPECT_EQ(console(),
              "Can't find message query/response file \"" + path("later.txt") + "\"\r\n");
    EXPECT_EQ(ask("a"), Replies{msg(1, "No messages specified")});
    // There is no init_message() here: the question itself must notice that the file has appeared.
    write("later.txt", "?a\nLater\n");
    EXPECT_EQ(ask("a"), Replies{msg(1, "Later")}) << "a file that appears is read";
    EXPECT_EQ(console(), "");

    // A folder (or a pipe) is named but cannot be read: said once, until
    // its time changes.
    std::filesystem::create_directory(dir_ / "folder");
    digi_message_file = path("folder");
    init_message();
    EXPECT_EQ(console(), "Can't read message query/response file \"" + path("folder") + "\"\r\n");
    EXPECT_EQ(ask("a"), Replies{msg(1, "No messages specified")});
    EXPECT_EQ(console(), "");

    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does so here. A plain open would therefore hang the whole test run.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    digi_message_file = path("pipe");
    init_message();  // must not wait for a writer
    EXPECT_EQ(console(), "Can't read message query/response file \"" + path("pipe") + "\"\r\n");
}

// ---- kinds of answer ---------------------------------------------------------------

TEST_F(QueryTest, AnswerKinds) {
    // These lines tell apart what is interpreted in a reply file. An object line still goes out as
    // an object without an id, but %q is not filled in and a line that looks like a data field is
    // sent as message text to the requester. The empty line counts as a reply of its own.
    write(
        "reply-info.txt",
        "Line one\n;OBJECT   *111111z4903.50N/07201.75W-\n\n%q stays\n:N1XYZ    :not a field\r\n");
    // Lines from a reply file are cut to 128 characters, one more than answers from the message
    // file. The 300 b are read as 255 and 45, so they give a message of 128 and one of 45.
    write("long.txt", std::string(255, 'a') + "\n" + std::string(300, 'b') + "\n");
    struct {
        const char* legend;
        std::string answers;
        Replies replies;
    } const cases[] = {
        {"an object",
         ";OBJECT   *111111z4903.50N/07201.75W-Test",
         {"1 ;OBJECT   *111111z4903.50N/07201.75W-Test"}},
        {"an item", ")ITEM!4903.50N/07201.75W-", {"1 )ITEM!4903.50N/07201.75W-"}},
        {"a bulletin goes out once without id",
         ":BLN1     :Net tonight at 20h",
         {"1 :BLN1     :Net tonight at 20h"}},
        {"a message to another station, addressee upper-cased",
         ":n1xyz    :Hello %q",
         {"1 :N1XYZ    :Hello x{#"}},
        {"an escaped first character",
         "\\!not a command\n\\\\twice",
         {msg(1, "!not a command"), msg(2, "\\twice")}},
        {"a reply file's lines numbered on, not interpreted",
         "Before\n>reply-info.txt\nAfter",
         {msg(1, "Before"), msg(2, "Line one"), "3 ;OBJECT   *111111z4903.50N/07201.75W-",
          msg(4, ""), msg(5, "%q stays"), msg(6, ":N1XYZ    :not a field"), msg(7, "After")}},
        {"reply file lines: 255 characters, then pieces of 255",
         ">long.txt",
         {msg(1, std::string(128, 'a')), msg(2, std::string(128, 'b')),
          msg(3, std::string(45, 'b'))}},
        {"a reply file name with blanks around it",
         "> reply-info.txt ",
         {msg(1, "Line one"), "2 ;OBJECT   *111111z4903.50N/07201.75W-", msg(3, ""),
          msg(4, "%q stays"), msg(5, ":N1XYZ    :not a field")}},
        {"a missing reply file is skipped", ">missing.txt\nAfter", {msg(1, "After")}},
        {"a command's output is not sent", "!echo hello\nAfter", {msg(1, "After")}},
    };
    for (const auto& c : cases) {
        load("?x\n" + c.answers + "\n");
        EXPECT_EQ(ask("x"), c.replies) << c.legend;
    }
    // The loop never calls console(), so the text of all cases has piled up and is searched for
    // parts instead of compared whole.
    const std::string said = console();
    EXPECT_NE(said.find(path("missing.txt") + ": No such file or directory\r\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("hello\r\n"), std::string::npos) << "command output is shown: " << said;
}

// A refused reply file uses up no reply number, so "After" is still reply 1. The pipe has no
// writer, so this would also hang if it were opened in the usual blocking way.
TEST_F(QueryTest, ReplyFilesThatAreNoPlainFilesAreRefused) {
    std::filesystem::create_directory(dir_ / "folder");
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    load("?x\n>folder\n>pipe\nAfter\n");
    EXPECT_EQ(ask("x"), Replies{msg(1, "After")});
    EXPECT_EQ(console(),
              path("folder") + ": Is a directory\r\n" + path("pipe") + ": Invalid argument\r\n");
}

TEST_F(QueryTest, CommandsRunInOrderWithTheOtherAnswers) {
    // A reply file written by the command before it is read.
    load("?stat\nBefore\n!sleep 0.2; echo fresh >state.txt\n>state.txt\n");
    // The sleep makes the order visible: if the reply file were read while the command still ran,
    // state.txt would be missing and "fresh" would not be sent.
    EXPECT_EQ(ask("stat"), (Replies{msg(1, "Before"), msg(2, "fresh")}));

    // Without verbose the start of a command is not announced, as the exact console text in the
    // tests of hanging commands shows.
    set_verbose();
    load("?fail\n!exit 3\n");
    EXPECT_EQ(ask("fail"), Replies{});
    const std::string said = console();
    EXPECT_NE(said.find("Running command \"exit 3\"\r\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Command \"exit 3\" ended with status 3\r\n"), std::string::npos) << said;
}

// ---- owner-only commands -----------------------------------------------------------

TEST_F(QueryTest, OwnerOnlyCommands) {
    // The command appends, so running twice would leave two lines in ran.txt. The second "?adm"
    // block shows how far a refusal reaches: the stranger gets neither "After" nor the "Later" of
    // the next matching query line.
    const std::string file = "?adm\nBefore\n!!echo ran >>ran.txt\nAfter\n?adm\nLater\n";
    struct {
        const char* legend;
        const char* request;
        Replies replies;
        const char* ran;
    } const cases[] = {
        {"a stranger is refused, nothing after it is sent",
         "N1ABC>APRS::N0DIG    :adm",
         {msg(1, "Before"), msg(2, "Aborted, no permission")},
         ""},
        {"an owner",
         "N0OWN>APRS::N0DIG    :adm",
         {"1 :N0OWN    :Before{#", "2 :N0OWN    :After{#", "3 :N0OWN    :Later{#"},
         "ran\n"},
        {"the own call",
         "N0DIG>APRS::N0DIG    :adm",
         {"1 :N0DIG    :Before{#", "2 :N0DIG    :After{#", "3 :N0DIG    :Later{#"},
         "ran\n"},
    };
    for (const auto& c : cases) {
        load(file);
        // The command only ever appends, so the line left by one owner case would otherwise be
        // counted in the next.
        std::filesystem::remove(path("ran.txt"));
        EXPECT_EQ(ask("adm", heard(c.request)), c.replies) << c.legend;
        EXPECT_EQ(read("ran.txt"), c.ran) << c.legend;
    }

    // The keyboard may, and its replies are printed.
    std::filesystem::remove(path("ran.txt"));
    console();
    // No finish() is needed: for the keyboard the command has ended by the time the call returns,
    // so its file can be read at once.
    internal_message("adm");
    EXPECT_EQ(read("ran.txt"), "ran\n");
    EXPECT_EQ(console().find("Reply 1: Before\r\nReply 2: After\r\nReply 3: Later\r\n") !=
                  std::string::npos,
              true);

    // So may an automessage (its replies to the own call are only shown).
    std::filesystem::remove(path("ran.txt"));
    uidata_t own = heard("N0DIG>APKORV:x");
    // The automessage, too, is complete on return. Its frame comes from the own call, so the owner
    // check passes and nothing is queued for sending.
    auto_message("adm", &own, 1);
    EXPECT_EQ(read("ran.txt"), "ran\n");
    EXPECT_EQ(drain(), Replies{});

    // A plain "!" runs for anyone.
    load("?any\n!echo ran >>ran.txt\n");
    std::filesystem::remove(path("ran.txt"));
    EXPECT_EQ(ask("any"), Replies{});
    EXPECT_EQ(read("ran.txt"), "ran\n");
}

// ---- questions that try to reach the host -------------------------------------------

TEST_F(QueryTest, InsertedTextCannotRunAnything) {
    const std::string marker = path("pwned");
    // This is the form in which the path must reach the log: everything but letters, digits and
    // hyphens becomes a period, so "/tmp/a" would be logged as ".tmp.a".
    std::string marker_dots = marker;
    for (char& c : marker_dots)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') c = '.';
    // The same questions are tried with %q bare and inside double quotes, since the shell reads
    // the two differently. The periods are inserted before the shell sees the line, so "say *"
    // logs "say ." and no list of file names.
    load("?say *\n!echo %q >>log.txt\n?quoted *\n!echo \"%q\" >>log.txt\n");
    struct {
        std::string question;
        std::string logged;
    } const cases[] = {
        {"say ; touch pwned", "say . touch pwned"},
        {"say | touch pwned", "say . touch pwned"},
        {"say & touch pwned", "say . touch pwned"},
        {"say && touch pwned || touch pwned", "say .. touch pwned .. touch pwned"},
        {"say $(touch pwned)", "say ..touch pwned."},
        {"say `touch pwned`", "say .touch pwned."},
        {"say \\`touch pwned\\`", "say ..touch pwned.."},
        {"say ' ; touch pwned ; '", "say . . touch pwned . ."},
        {"say \" ; touch pwned ; \"", "say . . touch pwned . ."},
        {"say x\ntouch pwned", "say x.touch pwned"},
        {"say x\rtouch pwned", "say x.touch pwned"},
        {"say > pwned", "say . pwned"},
        {"say < /etc/passwd", "say . .etc.passwd"},
        {"say ../../../etc/passwd", "say .........etc.passwd"},
        {"say $(touch " + marker + ")", "say ..touch " + marker_dots + "."},
        {"say -e \\x41", "say .e .x41"},
        {"say *", "say ."},
        {"say ~root ${IFS} a=b", "say .root ..IFS. a.b"},
        {"say \ttab", "say .tab"},
        {"say \xc3\xa9t\xc3\xa9", "say ..t.."},
        {"quoted ; touch pwned", "quoted . touch pwned"},
        {"quoted \"; touch pwned; \"", "quoted .. touch pwned. ."},
    };
    // Every case appends one line to the same log. Comparing the whole at the end also shows a
    // command that ran twice, not at all or out of order.
    std::string expected;
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.question), Replies{}) << c.question;
        expected += c.logged + "\n";
    }
    EXPECT_EQ(read("log.txt"), expected);

    // The request frame, in %x, cannot either.
    load("?frame\n!echo \"%x\" >>frame.txt\n");
    // The command puts %x in double quotes, so the four blanks after the addressee reach the file;
    // unquoted, echo would join them into one.
    ask("frame", heard("N1ABC>APRS,WIDE1-1*::N0DIG    :frame $(touch pwned);`touch pwned`"));
    EXPECT_EQ(read("frame.txt"),
              "N1ABC.APRS.WIDE1-1...N0DIG    .frame ..touch pwned...touch pwned.\n");

    EXPECT_FALSE(exists("pwned"));
    // The complete list also catches a file created under a name nobody thought of, which the
    // check for "pwned" alone would miss.
    EXPECT_EQ(files(), (std::vector<std::string>{"frame.txt", "log.txt", "messages.txt"}));
}

// Here the answers themselves put the placeholder where a program or file name belongs, so
// sanitising the text would not be enough: "touch pwned" consists of harmless characters. Such an
// answer is dropped as a whole with a reason on the console. The answers after it still go out,
// numbered as if it were not there.
TEST_F(QueryTest, TheQuestionCannotChooseWhatRunsOrWhatIsRead) {
    // The file really exists in the folder, so reading it by mistake would put "do not send" into
    // the replies.
    write("secret.txt", "do not send\n");
    struct {
        const char* legend;
        const char* answer;
        std::string question;
        const char* said;
    } const cases[] = {
        {"the question as the command", "!%q", "touch pwned",
         "the question would name the program"},
        {"owner-only, the same", "!!%q", "touch pwned", "the question would name the program"},
        {"after blanks", "!  %q", "touch pwned", "the question would name the program"},
        {"part of the command name", "!/usr/bin/%q", "touch pwned",
         "the question would name the program"},
        {"after ;", "!true; %q", "touch pwned", "the question would name the program"},
        {"after |", "!echo x | %q", "touch pwned", "the question would name the program"},
        {"after &&", "!true && %q", "touch pwned", "the question would name the program"},
        {"in $( )", "!echo $(%q)", "touch pwned", "the question would name the program"},
        {"in back-ticks", "!echo `%q`", "touch pwned", "the question would name the program"},
        {"after an assignment", "!A=1 %q", "touch pwned", "the question would name the program"},
        {"quoted command name", "!'%q'", "touch", "the question would name the program"},
        {"%x as the command", "!%x", "x", "the question would name the program"},
        {"cut at 128: the end of the command would be lost", "!echo %q >pwned",
         std::string(150, 'a'), "it does not fit whole with the question"},
        {"too long to insert", "!echo %q >pwned", std::string(300, 'a'),
         "it does not fit whole with the question"},
        {"a reply file named by the question", ">%q", "secret.txt", "Reply file not read"},
        {"a reply file path built from the question", ">../%q", "secret.txt",
         "Reply file not read"},
        {"a reply file named by the frame", ">%x", "x", "Reply file not read"},
    };
    // Asked by an owner: not even owners get a shell this way.
    const uidata_t owner = heard("N0OWN>APRS::N0DIG    :x");
    for (const auto& c : cases) {
        // The pattern "*" matches every question, so the same file layout serves all cases. Among
        // them are 150 characters after "!echo ", which makes 156: a cut at 128 would lose the
        // redirection at the end, and the command is not run at all.
        load(std::string("?*\n") + c.answer + "\nAfter\n");
        EXPECT_EQ(ask(c.question, owner), Replies{"1 :N0OWN    :After{#"}) << c.legend;
        const std::string said = console();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.legend << ": " << said;
    }
    // Quoted or later in the line it is just an argument.
    load("?*\n!echo '%q' ';' %q >>log.txt\n");
    // The quoted ";" is an argument and starts no new command, so the %q after it is not in the
    // place of a program name and the line may run.
    EXPECT_EQ(ask("touch pwned"), Replies{});
    EXPECT_EQ(read("log.txt"), "touch pwned ; touch pwned\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"log.txt", "messages.txt", "secret.txt"}));
}

// ---- the shipped example ------------------------------------------------------------

TEST_F(QueryTest, TheShippedMessageFile) {
    // The expected texts below repeat the example file word for word, so a change to the example
    // needs the same change here. The empty console at both ends means that the file and the reply
    // files it names are read without complaint.
    const std::string examples = std::string(KORVANTE_SOURCE_DIR) + "/examples/";
    set_config_folder((examples + "korvante.ini").c_str());
    digi_message_file = examples + "messages.txt";
    init_message();
    EXPECT_EQ(console(), "");
    // The same position is used by the object of "info" and the one of "where".
    const std::string site = "5230.00N/00500.00E#";
    struct {
        const char* question;
        Replies replies;
    } const cases[] = {
        {"help",
         {msg(1, "N0DIG digipeater. Ask: ping? aprsd aprsm date mh <port> dx <port> info"),
          msg(2, "More: ver owner net where. Ports 1-8.")}},
        {"info",
         {msg(1, "KORVANTE digipeater on the hill above town, unattended, mains and battery."),
          msg(2, "Port 1: 144.800 MHz. Use WIDE1-1,WIDE2-1; WIDE2-2 at most."),
          msg(3, "Questions or problems: send a message to the operator (ask \"owner\")."),
          "4 ;HILLTOP  *111111z" + site + "Digipeater site, 120 m above sea level"}},
        {"owner", {msg(1, "Operator of N0DIG: N0OWN")}},
        {"net", {"1 :BLN1     :Club net every Sunday 20:00 on 145.500 MHz"}},
        {"where",
         {"1 ;KORVANTE *111111z" + site + "Digipeater N0DIG",
          "2 )MEETING!5230.10N/00500.20E;Club meeting Fridays 20:00"}},
        {"uptime", {msg(1, "Aborted, no permission")}},
        {"!out 1 1", {msg(1, "Sorry, N0DIG does not take that from your call.")}},
        {"!ok", {msg(1, "Done.")}},
        {"!error", {msg(1, "Failed, see the console of N0DIG.")}},
        {"mh <port>", {msg(1, "Usage: mh <port 1-8>: stations heard directly on a port")}},
        {"dx <call>", {msg(1, "Usage: dx <call>: how far a station heard directly is")}},
        {"what's up", {msg(1, "Unknown: what.s up. Send help for the list.")}},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.question), c.replies) << c.question;
    EXPECT_EQ(console(), "");
}

// ---- commands that do not end --------------------------------------------------------

// The state letter of /proc/<pid>/stat; 0 when the process is gone.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in the second field stands in parentheses and may itself contain blanks or
    // ")", so the last ")" is searched. The state letter follows it after one blank: "12 (a) b) S
    // 1" gives S. A missing file leaves the text empty, which gives 0.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

TEST_F(QueryTest, AHangingCommandFromTheAirIsEndedAfterTheBound) {
    // The shell starts sleep in the background, writes its pid and waits, so the long-running
    // process is a child of the shell. Ending the shell alone would leave it behind, which the end
    // of the test checks.
    load("?hang\n!sleep 300 & echo $! >pid.txt; wait\nAfter\n?b\nB\n");
    const auto start = std::chrono::steady_clock::now();
    uidata_t frame = request_;
    send_autoreply_query("hang", &frame);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "the station goes on while the command runs";
    EXPECT_EQ(query_busy(), 1);
    digi_timer_t due = 0;
    // While a command runs, the next pass is due in one second, so its end or its bound is noticed
    // even when nothing else happens.
    EXPECT_EQ(query_next_due(&due), 1);
    EXPECT_EQ(due, my_time() + 1);

    // Another question waits behind it, and the answers after it too.
    send_autoreply_query("b", &frame);
    do_queries();
    // The queue is empty although "b" needs no command: questions are answered in the order they
    // came, and this one is held until the first is through.
    EXPECT_EQ(drain(), Replies{});

    // The grandchild's pid, once the shell has written it.
    const auto end = std::chrono::steady_clock::now() + COMMAND_PATIENCE;
    while (read("pid.txt").empty() && std::chrono::steady_clock::now() < end) poll(nullptr, 0, 5);
    const pid_t sleeper = std::atoi(read("pid.txt").c_str());
    ASSERT_GT(sleeper, 0);

    // The bound for questions from the air follows the test's clock, so 30 seconds pass in two
    // jumps: after 29 the command must still run, and one more ends it.
    advance_fake_time(QUERY_COMMAND_BOUND - 1);
    do_queries();
    EXPECT_EQ(query_busy(), 1) << "not yet";
    advance_fake_time(1);
    do_queries();
    EXPECT_EQ(query_busy(), 0);
    EXPECT_EQ(console(),
              "Command \"sleep 300 & echo $! >pid.txt; wait\" still running after 30 "
              "seconds: ended\r\n");
    // Ending the command does not drop the rest: "After" is still sent. Each question numbers its
    // own replies, which is why both are reply 1.
    EXPECT_EQ(drain(), (Replies{msg(1, "After"), msg(1, "B")}));

    // The whole group is gone, not only the shell.
    while (process_state(sleeper) != 0 && process_state(sleeper) != 'Z' &&
           std::chrono::steady_clock::now() < end)
        poll(nullptr, 0, 5);
    // A killed process stays as a zombie, state Z, until its parent collects it. For the orphaned
    // sleep that is up to the system and may take a while, so Z counts as ended.
    const char state = process_state(sleeper);
    EXPECT_TRUE(state == 0 || state == 'Z') << state;
}

// The clock is never advanced here, so the bound has to run out in real time inside
// internal_message(). That is why it is set to one second; the five seconds leave room for a slow
// machine.
TEST_F(QueryTest, AHangingCommandFromTheKeyboardIsEndedAfterTheBound) {
    set_query_command_bound(1);
    load("?hang\n!sleep 300\nAfter\n");
    const auto start = std::chrono::steady_clock::now();
    internal_message("hang");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(console(),
              "Command \"sleep 300\" still running after 1 seconds: ended\r\nReply 1: After\r\n");
    EXPECT_EQ(query_busy(), 0);
}

TEST_F(QueryTest, TheBoundSetter) {
    EXPECT_EQ(query_command_bound(), QUERY_COMMAND_BOUND);
    set_query_command_bound(5);
    EXPECT_EQ(query_command_bound(), 5);
    // Zero and negative values are ignored and keep the 5 set before; they neither switch the
    // bound off nor restore the default.
    set_query_command_bound(0);
    set_query_command_bound(-3);
    EXPECT_EQ(query_command_bound(), 5);
    query_reset();
    EXPECT_EQ(query_command_bound(), QUERY_COMMAND_BOUND);
}

TEST_F(QueryTest, TooManyQuestionsWaitingForACommand) {
    load("?hang\n!sleep 300\n?b\nB\n");
    uidata_t frame = request_;
    send_autoreply_query("hang", &frame);
    // The hanging command is not counted, so exactly this many questions fit in the queue behind
    // it. The next one is turned away with a line on the console and is not answered later either.
    for (int i = 0; i < QUERY_WAITING_MAX; ++i) send_autoreply_query("b", &frame);
    console();
    send_autoreply_query("b", &frame);
    EXPECT_EQ(console(),
              "Too many questions wait for a command: \"b\" from N1ABC not answered\r\n");
    advance_fake_time(QUERY_COMMAND_BOUND);
    // One pass ends the command and then answers all waiting questions. The hanging question has
    // no text answers and the rejected one is gone, so the number of replies equals the limit.
    do_queries();
    EXPECT_EQ(drain().size(), static_cast<size_t>(QUERY_WAITING_MAX));
}

}  // namespace
}  // namespace korvante::test
