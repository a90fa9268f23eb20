// The configuration line being read: its number, the open file, and the
// tokens of the line. Keyword handlers of every module take their arguments
// from here, so they need not know the reader. The file is cut into lines
// and keyword lines are told apart here too, so every pass over the file
// (the radio ports are read before the rest) counts the same lines.
//
// Tokens continue where the previous one stopped (strtok semantics: a token
// ends at, and consumes, one delimiter).
#pragma once

#include <cstdio>
#include <string>

namespace korvante {

constexpr int INI_LINE_SIZE = 256;  // longest line piece, NUL included

extern int linecount;  // line being processed, from 1
extern FILE* ini_fd;   // the open file while it is read

// Open a configuration file for reading. nullptr = it cannot be read (a
// directory cannot either), with errno telling why.
FILE* ini_open(const char* filename);

// Reads a file in lines of at most INI_LINE_SIZE - 1 characters: a longer
// line is cut into pieces, each a line of its own. A CR that falls just
// after a full piece, and is not part of the line end, starts the next one.
class ini_reader {
   public:
    explicit ini_reader(FILE* file) : file_(file) {}
    // The next line into `piece`, its line end removed. false = end of the
    // file, or a read error (error()).
    bool next(std::string& piece);
    // errno of a read that failed, 0 = none.
    int error() const { return error_; }

   private:
    FILE* file_;
    bool pending_cr_ = false;
    int error_ = 0;
};

// 1 = "keyword: ..." with nothing blank before the first colon, 0 = not.
int is_keyword_line(const char* line);
// The keyword of the current line (after set_ini_line), lower-cased; the
// tokens go on after it. nullptr = the line has none.
char* ini_keyword();

// Start tokenizing `line` (copied).
void set_ini_line(const char* line);

// Next token of the current line, delimited by any of `delims`; nullptr when
// the line has no more tokens.
char* ini_token(const char* delims);
// The rest of the current line up to CR/LF (strtok with "\r\n"); nullptr
// when nothing is left.
char* ini_rest();

// No line, no file, line count 0.
void ini_line_reset();

}  // namespace korvante
