// The configuration line being read: its number, the open file, and the
// tokens of the line. Keyword handlers of every module take their arguments
// from here, so they need not know the reader.
//
// Tokens continue where the previous one stopped (strtok semantics: a token
// ends at, and consumes, one delimiter).
#pragma once

#include <cstdint>
#include <cstdio>

namespace korvante {

constexpr int INI_LINE_SIZE = 256;  // longest line piece, NUL included

extern int16_t linecount;  // line being processed, from 1
extern FILE* ini_fd;       // the open file while it is read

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
