// The main program: command line, start-up, the main loop, the keyboard and
// the shell.
//
// One pass of the loop handles at most one received frame and at most one
// key, then gives every periodic service a turn. When a pass found nothing
// to do the loop waits in poll() on the radio ports and the keyboard, at
// most until the next whole second, so an idle station uses no CPU.
#pragma once

namespace korvante {

// Run the program; the result is the exit status (-1 for start-up failures,
// which the shell sees as 255).
int korvante_main(int argc, char** argv);

// What SIGINT, SIGTERM, SIGHUP and SIGQUIT do once the loop runs, at the
// next pass: leave the loop (terminal restored), status 0. Before that they
// end the program at once, the terminal restored first.
void leave(int signal_number);

// ALT-D: run $COMSPEC, else $SHELL, else /bin/sh, and wait for it.
void dos_shell();

// Connect the layers: the codec reports to the console, the driver
// interface uses the radio-port bindings, the engine's broadcast queries
// reach the beacon jobs.
void station_wire();

// Every module back to its start-up state: settings, lists, memories, rules,
// ports, displays, wiring. Tests, benchmarks and fuzz targets start here.
void station_reset();

}  // namespace korvante
