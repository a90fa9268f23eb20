#include "message/query.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "driver/mac.h"
#include "message/message.h"
#include "output/output.h"

extern char** environ;

namespace korvante {
namespace {

constexpr char NO_MESSAGES[] = "No messages specified";
constexpr char NO_PERMISSION[] = "Aborted, no permission";
constexpr char BOOT_TIME_FORMAT[] = "%b %d %Y - %H:%M:%S";
constexpr char SHELL[] = "/bin/sh";
constexpr char NULL_DEVICE[] = "/dev/null";
constexpr char PATTERN_SEPARATOR[] = "|";
constexpr size_t OUTPUT_LINE_MAX = 255;  // longer command output lines are split
constexpr int SYNC_POLL_MS = 50;         // a waited-for command is looked at this often
constexpr int READ_CHUNK = 4096;

// What an answer line does, by its first character(s) as stored.
enum answer_kind_t {
    KIND_TEXT,           // a message to the requester
    KIND_ESCAPED,        // "\": the rest is a message to the requester
    KIND_ITEM,           // ";" or ")": an object or item
    KIND_OWNER_COMMAND,  // "!!": host command for owners
    KIND_COMMAND,        // "!": host command for anyone
    KIND_FILE,           // ">": the lines of a file
    KIND_DATA,           // ":": a data field with its own addressee
};

answer_kind_t kind_of(const char* answer) {
    switch (answer[0]) {
        case ';':
        case ')':
            return KIND_ITEM;
        case '!':
            return answer[1] == '!' ? KIND_OWNER_COMMAND : KIND_COMMAND;
        case '>':
            return KIND_FILE;
        case ':':
            return KIND_DATA;
        case '\\':
            return KIND_ESCAPED;
        default:
            return KIND_TEXT;
    }
}

// One answer of a question, filled in, waiting to be given.
struct answer_s {
    answer_kind_t kind;
    bool whole;          // nothing cut, every placeholder inserted
    bool names_command;  // the question would stand where a command name does
    bool names_file;     // the question would be part of a reply file name
    std::string text;    // filled in
};

// The answers of one question and how far they have gone.
struct job_s {
    uidata_t frame;  // the request (originator = requester)
    std::vector<answer_s> answers;
    size_t next = 0;     // the answer to give next
    int number = 1;      // the next reply number
    bool local = false;  // typed at the keyboard or an automessage
};

// A host command that has been started.
struct command_s {
    pid_t pid = -1;  // also its process group
    int fd = -1;     // read end of its output
    std::string text;
    std::string line;  // output not yet shown
    int lines = 0;     // output lines shown
    digi_timer_t timer = 0;
    std::chrono::steady_clock::time_point deadline;
};

struct query_state_s {
    std::vector<query_t> digi_query;  // file order
    size_t digi_query_cur_p = 0;      // where query_next goes on
    bool cursor_valid = false;
    size_t last = 0;  // the entry last returned
    bool have_stat = false;
    timespec digi_query_mtime{};  // modification time at the last reading
    char final_answer[FINAL_ANSWER_SIZE] = {};
    bool final_whole = true;
    int16_t bound = QUERY_COMMAND_BOUND;
    command_s command;            // the command a job from the air waits for
    std::optional<job_s> active;  // that job
    std::deque<job_s> waiting;    // questions from the air behind it
    std::vector<pid_t> killed;    // killed, not yet reaped
    bool exit_hook = false;
};

query_state_s qs;

// ---- reading ----------------------------------------------------------------

// Open a plain file for reading; nullptr with errno set otherwise. A
// folder, a pipe or a device is refused before anything is read from it:
// opening a pipe would wait for a writer and hold up the station.
file_ptr open_plain_file(const char* name) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file_ptr file(fdopen(fd, "r"));
    if (!file) close(fd);
    return file;
}

std::string boot_time_text() {
    std::tm tm = local_time(boot_time());
    char text[BOOT_TIME_TEXT + 1] = {};
    if (std::strftime(text, sizeof text, BOOT_TIME_FORMAT, &tm) == 0) text[0] = 0;
    return text;
}

// The build date as "Jan 05 2001", as the help text shows it.
std::string version_text() {
    std::string date = __DATE__;
    if (date[4] == ' ') date[4] = '0';
    return std::string("KORVANTE ") + KORVANTE_VERSION + ": " + date + " - " + __TIME__;
}

// The read-time placeholder `c`; false when `c` is none.
bool read_time_value(char c, std::string* value_p) {
    switch (c) {
        case 'b':
            *value_p = boot_time_text();
            return true;
        case 'd':
            *value_p = digi_digi_call;
            return true;
        case 'o': {
            const char* owner = digi_owner();
            *value_p = owner ? owner : "";
            return true;
        }
        case 'p':
            *value_p = std::to_string(mac_ports());
            return true;
        case 'v':
            *value_p = version_text();
            return true;
        default:
            return false;
    }
}

// An answer line with the read-time placeholders filled in, at most 127
// characters.
void fill_read_time(const char* line, char* answer) {
    std::string out;
    std::string value;
    size_t i = 0;
    while (line[i] && out.size() < QUERY_LINE_COUNTS) {
        if (line[i] == '%' && read_time_value(line[i + 1], &value)) {
            out += value;
            i += 2;
        } else {
            out += line[i++];
        }
    }
    out.resize(std::min(out.size(), static_cast<size_t>(QUERY_SIZE - 1)));
    std::memcpy(answer, out.c_str(), out.size() + 1);
}

// Cut a piece at its first CR and its first LF.
void cut_line_end(char* piece) {
    piece[std::strcspn(piece, "\r\n")] = 0;
}

// A piece that only ends a line of exactly QUERY_PIECE characters: the
// line end left over by the piece before, not a line of its own.
bool is_left_over_line_end(const char* piece, bool previous_full) {
    return previous_full && piece[std::strspn(piece, "\r\n")] == 0;
}

bool piece_is_full(const char* piece) {
    size_t length = std::strlen(piece);
    return length == QUERY_PIECE && piece[length - 1] != '\n';
}

// ---- finding ----------------------------------------------------------------

bool entry_matches(const query_t& entry, const char* question, int def_answer) {
    if (def_answer) return std::strcmp(entry.query, "?") == 0;
    std::string_view rest = entry.query;
    for (std::string_view piece = next_piece(rest, PATTERN_SEPARATOR); !piece.empty();
         piece = next_piece(rest, PATTERN_SEPARATOR)) {
        if (piece.front() == '?') piece.remove_prefix(1);
        std::string pattern(piece);
        if (match_string(question, pattern.c_str()) == 1) return true;
    }
    return false;
}

// The answer of the first matching entry from `start` on, filled in.
const char* find_from(size_t start, const char* question, uidata_t* uidata_p, int def_answer) {
    for (size_t i = start; i < qs.digi_query.size(); ++i) {
        if (!entry_matches(qs.digi_query[i], question, def_answer)) continue;
        qs.digi_query_cur_p = i + 1;
        qs.cursor_valid = true;
        qs.last = i;
        return query_runtime_replace(question, qs.digi_query[i].answer, uidata_p);
    }
    qs.cursor_valid = false;
    return nullptr;
}

// ---- sanitising -------------------------------------------------------------

bool is_plain_character(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == ' ' || c == '-';
}

// Text inserted into an answer: apostrophes become periods; for a command
// or file name anything else the shell or a path could make use of too,
// and a hyphen that would start a word (an option to the command).
std::string sanitised(const char* inserted, bool strict) {
    std::string out(inserted);
    for (size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (c == '\'') c = '.';
        if (!strict) continue;
        if (!is_plain_character(c)) c = '.';
        if (c == '-' && (i == 0 || out[i - 1] == ' ')) c = '.';
    }
    return out;
}

bool is_placeholder_at(const char* text, size_t i) {
    return text[i] == '%' && (text[i + 1] == 'q' || text[i + 1] == 'x');
}

// 1 when a run-time placeholder of the command `text` stands in a command
// name: in the first word of the text or of a command after an unquoted
// ; | & ( ` { or line end, assignments ("A=1 ") not counting as words.
bool placeholder_names_command(const char* text) {
    bool command_word = true;  // in the word where a command name stands
    bool word_started = false;
    bool assignment = false;  // the word so far is NAME=...
    char quote = 0;
    for (size_t i = 0; text[i]; ++i) {
        const char c = text[i];
        if (is_placeholder_at(text, i)) {
            if (command_word) return true;
            ++i;
            word_started = true;
            continue;
        }
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            word_started = true;
        } else if (std::strchr(";|&(`{\n", c)) {
            command_word = true;
            word_started = false;
            assignment = false;
        } else if (c == ' ' || c == '\t') {
            if (word_started && !assignment) command_word = false;
            word_started = false;
            assignment = false;
        } else {
            if (c == '=' && word_started) assignment = true;
            word_started = true;
        }
    }
    return false;
}

bool has_placeholder(const char* text) {
    for (size_t i = 0; text[i]; ++i)
        if (is_placeholder_at(text, i)) return true;
    return false;
}

// ---- host commands ----------------------------------------------------------

void show_output_line(command_s& command) {
    if (command.lines < COMMAND_OUTPUT_LINES) {
        for (char& c : command.line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
        say("%s\r\n", command.line.c_str());
    } else if (command.lines == COMMAND_OUTPUT_LINES) {
        say("More output of \"%s\" not shown\r\n", command.text.c_str());
    }
    ++command.lines;
    command.line.clear();
}

void take_output(command_s& command, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (!command.line.empty() && command.line.back() == '\r') command.line.pop_back();
            show_output_line(command);
        } else {
            command.line += data[i];
            if (command.line.size() >= OUTPUT_LINE_MAX) show_output_line(command);
        }
    }
}

void close_output(command_s& command) {
    if (command.fd < 0) return;
    close(command.fd);
    command.fd = -1;
    if (!command.line.empty()) show_output_line(command);
}

// Read what the command has written; `wait_ms` > 0 waits that long for
// something first.
void read_output(command_s& command, int wait_ms) {
    if (command.fd < 0) {
        if (wait_ms > 0) poll(nullptr, 0, wait_ms);
        return;
    }
    if (wait_ms > 0) {
        pollfd fd{command.fd, POLLIN, 0};
        poll(&fd, 1, wait_ms);
    }
    char buffer[READ_CHUNK];
    for (;;) {
        ssize_t got = read(command.fd, buffer, sizeof buffer);
        if (got > 0) {
            take_output(command, buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) close_output(command);  // every writer has gone
        return;                               // EAGAIN: nothing more now
    }
}

void reap_killed() {
    std::erase_if(qs.killed, [](pid_t pid) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno != EINTR);
    });
}

void kill_group(pid_t pid) {
    kill(-pid, SIGKILL);
}

// At program end no command of ours outlives the station.
void kill_running_command() {
    if (qs.command.pid > 0) kill_group(qs.command.pid);
}

// Start "/bin/sh -c text". 1 = running, 0 = could not start (said).
int start_command(const std::string& text, command_s& command) {
    command = command_s{};
    command.text = text;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        say("Can't run command \"%s\": %s\r\n", text.c_str(), std::strerror(errno));
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, NULL_DEVICE, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes);
    sigset_t all{}, none{};
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own, killed as a whole
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string shell = "sh", option = "-c";
    char* argv[] = {shell.data(), option.data(), const_cast<char*>(text.c_str()), nullptr};
    pid_t pid = -1;
    int error = posix_spawn(&pid, SHELL, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        say("Can't run command \"%s\": %s\r\n", text.c_str(), std::strerror(error));
        return 0;
    }
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    command.pid = pid;
    command.fd = fds[0];
    start_timer(&command.timer, qs.bound);
    command.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(qs.bound);
    if (!qs.exit_hook) {
        std::atexit(kill_running_command);
        qs.exit_hook = true;
    }
    vsay("Running command \"%s\"\r\n", text.c_str());
    return 1;
}

void report_status(const command_s& command, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        vsay("Command \"%s\" ended with status %d\r\n", command.text.c_str(), WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        vsay("Command \"%s\" ended by signal %d\r\n", command.text.c_str(), WTERMSIG(status));
}

bool overdue(const command_s& command) {
    return is_elapsed(&command.timer) || std::chrono::steady_clock::now() >= command.deadline;
}

// Look at a running command. 1 = it has ended (or has been ended because
// it ran too long), 0 = still running.
int service_command(command_s& command, int wait_ms) {
    if (command.pid <= 0) return 1;
    read_output(command, wait_ms);
    int status = 0;
    pid_t done = waitpid(command.pid, &status, WNOHANG);
    if (done == command.pid || (done < 0 && errno == ECHILD)) {
        read_output(command, 0);  // what it wrote just before it ended
        close_output(command);
        if (done == command.pid) report_status(command, status);
        command.pid = -1;
        return 1;
    }
    if (!overdue(command)) return 0;
    kill_group(command.pid);
    say("Command \"%s\" still running after %d seconds: ended\r\n", command.text.c_str(),
        static_cast<int>(qs.bound));
    read_output(command, 0);
    close_output(command);
    if (waitpid(command.pid, &status, WNOHANG) != command.pid) qs.killed.push_back(command.pid);
    command.pid = -1;
    return 1;
}

// Run a command and wait for it, within the bound.
void run_command_here(const std::string& text) {
    command_s command;
    if (!start_command(text, command)) return;
    while (!service_command(command, SYNC_POLL_MS)) {
    }
}

// ---- answering --------------------------------------------------------------

// The lines of a reply file as replies.
void send_reply_file(const std::string& text, job_s& job) {
    std::string name = text;
    size_t first = name.find_first_not_of(" \t");
    size_t last = name.find_last_not_of(" \t");
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    std::string path = digi_convert_file(name.c_str());
    file_ptr file = open_plain_file(path.c_str());
    if (!file) {
        say("%s: %s\r\n", path.c_str(), std::strerror(errno));
        return;
    }
    char piece[QUERY_PIECE + 1];
    bool previous_full = false;
    while (std::fgets(piece, sizeof piece, file.get())) {
        const bool left_over = is_left_over_line_end(piece, previous_full);
        previous_full = piece_is_full(piece);
        if (left_over) continue;
        cut_line_end(piece);
        if (piece[0] == ';' || piece[0] == ')') {
            send_item(job.number++, piece, &job.frame);
        } else {
            piece[MESSAGE_TEXT_MAX] = 0;
            send_message(ACK, job.number++, piece, &job.frame);
        }
    }
}

// A command answer may run: said and false when the question would
// choose what runs.
bool command_allowed(const answer_s& answer) {
    if (answer.names_command) {
        say("Command not run, the question would name the program: \"%s\"\r\n",
            answer.text.c_str());
        return false;
    }
    if (!answer.whole) {
        say("Command not run, it does not fit whole with the question: \"%s\"\r\n",
            answer.text.c_str());
        return false;
    }
    return true;
}

enum run_result_t { JOB_DONE, JOB_WAITING };

// Give the answers of `job` from job.next on. A command either runs to its
// end here (`wait_here`) or is started into qs.command: JOB_WAITING, and
// the job goes on when it has ended.
run_result_t run_answers(job_s& job, bool wait_here) {
    while (job.next < job.answers.size()) {
        const answer_s& answer = job.answers[job.next++];
        switch (answer.kind) {
            case KIND_ITEM:
                send_item(job.number++, answer.text.c_str(), &job.frame);
                break;
            case KIND_OWNER_COMMAND:
            case KIND_COMMAND: {
                if (answer.kind == KIND_OWNER_COMMAND && !job.local &&
                    is_owner(job.frame.originator) == 0) {
                    send_message(ACK, job.number++, NO_PERMISSION, &job.frame);
                    job.next = job.answers.size();
                    return JOB_DONE;
                }
                if (!command_allowed(answer)) break;
                const size_t skip = answer.kind == KIND_OWNER_COMMAND ? 2 : 1;
                const std::string text = answer.text.substr(std::min(skip, answer.text.size()));
                if (wait_here) {
                    run_command_here(text);
                } else if (start_command(text, qs.command)) {
                    return JOB_WAITING;
                }
                break;
            }
            case KIND_FILE:
                if (answer.names_file) {
                    say("Reply file not read, the question would name it: \"%s\"\r\n",
                        answer.text.c_str());
                    break;
                }
                send_reply_file(answer.text.substr(1), job);
                break;
            case KIND_DATA:
                send_message_string(job.number++, answer.text.c_str(), &job.frame);
                break;
            case KIND_ESCAPED:
                send_message(ACK, job.number++, answer.text.c_str() + 1, &job.frame);
                break;
            case KIND_TEXT:
                send_message(ACK, job.number++, answer.text.c_str(), &job.frame);
                break;
        }
    }
    return JOB_DONE;
}

void keep_answer(job_s& job) {
    const query_t& entry = qs.digi_query[qs.last];
    answer_s answer{kind_of(entry.answer), qs.final_whole, false, false, qs.final_answer};
    if (answer.kind == KIND_COMMAND || answer.kind == KIND_OWNER_COMMAND)
        answer.names_command =
            placeholder_names_command(entry.answer + (answer.kind == KIND_COMMAND ? 1 : 2));
    if (answer.kind == KIND_FILE) answer.names_file = has_placeholder(entry.answer);
    job.answers.push_back(std::move(answer));
}

// Every answer of `question`, in the mode that finds any.
void collect_answers(const char* question, job_s& job) {
    for (int def_answer = 0; def_answer <= 1 && job.answers.empty(); ++def_answer) {
        for (const char* text = query_first(question, &job.frame, def_answer); text;
             text = query_next(question, &job.frame, def_answer))
            keep_answer(job);
    }
}

// Give the answers of questions from the air while no command holds them up.
void run_waiting_jobs() {
    while (qs.command.pid <= 0) {
        if (!qs.active) {
            if (qs.waiting.empty()) return;
            qs.active = std::move(qs.waiting.front());
            qs.waiting.pop_front();
        }
        if (run_answers(*qs.active, false) == JOB_WAITING) return;
        qs.active.reset();
    }
}

}  // namespace

// ---- reading ------------------------------------------------------------------

void erase_queries() {
    qs.digi_query.clear();
    qs.digi_query.shrink_to_fit();
    qs.cursor_valid = false;
}

void read_queries() {
    erase_queries();
    if (digi_message_file.empty()) return;
    const char* name = digi_message_file.c_str();
    struct stat status {};
    if (stat(name, &status) != 0) {
        say("Can't find message query/response file \"%s\"\r\n", name);
        return;
    }
    qs.have_stat = true;
    qs.digi_query_mtime = status.st_mtim;
    file_ptr file = open_plain_file(name);
    if (!file) {
        say("Can't read message query/response file \"%s\"\r\n", name);
        return;
    }
    char piece[QUERY_PIECE + 1];
    char current_query[QUERY_SIZE] = {};
    bool have_query = false;
    bool previous_full = false;
    while (std::fgets(piece, sizeof piece, file.get())) {
        const bool left_over = is_left_over_line_end(piece, previous_full);
        previous_full = piece_is_full(piece);
        if (left_over) continue;
        piece[QUERY_LINE_COUNTS] = 0;
        cut_line_end(piece);
        if (piece[0] == '#' || piece[0] == 0) continue;
        if (piece[0] == '?') {
            size_t i = 0;
            for (; piece[i] && i < QUERY_SIZE - 1; ++i) current_query[i] = ascii_lower(piece[i]);
            current_query[i] = 0;
            have_query = true;
            continue;
        }
        if (!have_query) continue;  // an answer before any query line answers nothing
        query_t entry{};
        std::memcpy(entry.query, current_query, sizeof entry.query);
        fill_read_time(piece, entry.answer);
        try {
            qs.digi_query.push_back(entry);
        } catch (const std::bad_alloc&) {
            say("Out of memory while reading message query/answers\r\n");
        }
    }
}

void check_queries() {
    if (digi_message_file.empty()) return;
    struct stat status {};
    if (stat(digi_message_file.c_str(), &status) != 0) return;  // vanished: keep the list
    if (qs.have_stat && status.st_mtim.tv_sec == qs.digi_query_mtime.tv_sec &&
        status.st_mtim.tv_nsec == qs.digi_query_mtime.tv_nsec)
        return;
    erase_queries();
    read_queries();
}

// ---- finding ------------------------------------------------------------------

const char* query_first(const char* question, uidata_t* uidata_p, int def_answer) {
    check_queries();
    return find_from(0, question, uidata_p, def_answer);
}

const char* query_next(const char* question, uidata_t* uidata_p, int def_answer) {
    if (!qs.cursor_valid) return nullptr;
    return find_from(qs.digi_query_cur_p, question, uidata_p, def_answer);
}

const char* query_runtime_replace(const char* question, const char* answer, uidata_t* uidata_p) {
    const bool strict = answer[0] == '!' || answer[0] == '>';
    std::string out;
    bool whole = true;
    size_t i = 0;
    while (answer[i] && out.size() < FINAL_ANSWER_MAX) {
        if (is_placeholder_at(answer, i)) {
            const char* inserted = "";
            if (answer[i + 1] == 'q')
                inserted = question ? question : "";
            else if (uidata_p)
                inserted = tnc_string(uidata_p, REMOTE);
            const size_t length = std::strlen(inserted);
            if (out.size() + length < INSERT_LIMIT) {
                out += sanitised(inserted, strict);
                i += 2;
                continue;
            }
            whole = false;  // too long: only the "%" is written
        }
        out += answer[i++];
    }
    if (answer[i] || out.size() > FINAL_ANSWER_MAX) whole = false;
    out.resize(std::min(out.size(), static_cast<size_t>(FINAL_ANSWER_MAX)));
    std::memcpy(qs.final_answer, out.c_str(), out.size() + 1);
    qs.final_whole = whole;
    return qs.final_answer;
}

// ---- answering ----------------------------------------------------------------

void send_autoreply_query(const char* question, uidata_t* uidata_p) {
    job_s job;
    job.frame = *uidata_p;
    job.local = internal_command() == 1 || auto_command() != 0;
    collect_answers(question, job);
    if (job.answers.empty()) {
        send_message(ACK, 1, NO_MESSAGES, uidata_p);
        return;
    }
    if (job.local) {
        run_answers(job, true);
        return;
    }
    if (qs.command.pid > 0 && qs.waiting.size() >= static_cast<size_t>(QUERY_WAITING_MAX)) {
        say("Too many questions wait for a command: \"%s\" from %s not answered\r\n", question,
            uidata_p->originator);
        return;
    }
    qs.waiting.push_back(std::move(job));
    run_waiting_jobs();
}

void do_queries() {
    reap_killed();
    if (qs.command.pid > 0 && !service_command(qs.command, 0)) return;
    run_waiting_jobs();
}

int query_next_due(digi_timer_t* due_p) {
    if (qs.command.pid <= 0 && qs.killed.empty()) return 0;
    *due_p = my_time() + 1;
    return 1;
}

int query_busy() {
    return qs.command.pid > 0 || qs.active || !qs.waiting.empty() ? 1 : 0;
}

void set_query_command_bound(int16_t seconds) {
    if (seconds > 0) qs.bound = seconds;
}

int16_t query_command_bound() {
    return qs.bound;
}

void query_reset() {
    if (qs.command.pid > 0) {
        kill_group(qs.command.pid);
        qs.killed.push_back(qs.command.pid);
    }
    if (qs.command.fd >= 0) close(qs.command.fd);
    for (pid_t pid : qs.killed) waitpid(pid, nullptr, 0);
    const bool exit_hook = qs.exit_hook;
    qs = query_state_s{};
    qs.exit_hook = exit_hook;
}

}  // namespace korvante
