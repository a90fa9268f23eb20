// The driver interface: the four operations through which frames come from
// and go to the radio ports, and the decoding, logging and PTT check around
// them.
//
// Seam: on Linux the radio ports are bindings inside the program
// (platform/tnc.h). The binding registers its operations here with
// set_mac_binding; this layer knows nothing of sockets, devices or files.
#pragma once

#include <cstdint>

#include "core/mac_if.h"

namespace korvante {

// get_uidata results.
constexpr int GET_NONE = 0;
constexpr int GET_VALID = 1;
constexpr int GET_NOT_HANDLED = 2;
constexpr int GET_REJECTED = 3;

// mac_inp results.
constexpr int MAC_DELIVERED = 0;  // the record holds a frame
constexpr int MAC_NO_FRAME = 1;

// What a radio-port binding offers the driver interface.
struct mac_binding_s {
    int (*open_all)();                   // 1 = every declared port open, 0 = failed
    bool (*frame_waiting)();             // a received frame is queued
    bool (*next_frame)(frame_t* frame);  // false = queue empty
    void (*send)(const frame_t* frame);  // dropped when the port is down
    int (*port_count)();                 // declared ports
    void (*service)();                   // read what the links hold now
};
using mac_binding_t = mac_binding_s;

// The binding in use; nullptr: no ports, nothing received, nothing sent.
void set_mac_binding(const mac_binding_t* binding);

// Bit n set: transmission allowed on port n (from 0). -1 = all ports.
extern int16_t digi_ptt_data;

// Open every declared radio port and drain frames already waiting.
// 1 = all ports open, 0 = no port declared or one failed (reason on stderr).
int init_mac();

int mac_avl();                        // 1 = a received frame is waiting, else 0
int mac_inp(frame_t* frame_p);        // 0 = frame delivered, else no frame
int mac_out(const frame_t* frame_p);  // result ignored by callers
int mac_ports();                      // number of active ports

// Drop every frame waiting (start-up and after a shell).
void mac_drain();

// Fetch and decode at most one frame:
//   0 no frame waiting; 1 valid frame in the record;
//   2 received but not handled (wrong PID / not UI in Kenwood mode);
//   3 received and rejected (bad calls, too short, compressed header).
int get_uidata(uidata_t* uidata_p);

// Encode and send on `port` unless its PTT bit is clear; `distance` decides
// whether the unused path goes on the air.
void put_uidata(uidata_t* uidata_p);

// Every port allowed to transmit again.
void mac_reset();

}  // namespace korvante
