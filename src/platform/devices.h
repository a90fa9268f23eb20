// Device paths of the parallel and serial ports.
//
// lpt1..lpt3 are /dev/parport0..2 and com1..com9 are /dev/ttyS0..8 unless
// the configuration maps one elsewhere:
//
//   lpt_device: 1 sim
//   lpt_device: 2 sim:sensors.txt   (the simulated port behind a file)
//   com_device: 2 /dev/ttyUSB0
//
// The path is taken as written (case kept, no directory put in front).
#pragma once

namespace korvante {

constexpr int LPT_PORTS = 3;
constexpr int COM_PORTS = 9;

// Configuration handlers of "lpt_device" and "com_device": the port number
// and the path come from ini_token(). A missing or bad number, or a missing
// path, is reported through say ("... at line %d\r\n") and drops the line.
void add_lpt_device();
void add_com_device();

// The device of lpt`n` (1..3) / com`n` (1..9); nullptr for another number.
const char* lpt_device_path(int n);
const char* com_device_path(int n);

// Every port back to its default device.
void devices_reset();

}  // namespace korvante
