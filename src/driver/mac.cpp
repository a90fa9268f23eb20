/*
 * Passes frames between the program and whichever radio binding is registered, adding decoding,
 * logging and the transmit check. Receiving goes from the binding's queue through get_uidata into
 * a decoded record; sending goes from put_uidata through the encoder to the binding. Without a
 * binding, the calls behave as if there were no ports.
 */
#include "driver/mac.h"

#include "core/settings.h"
#include "output/output.h"

namespace korvante {

int16_t digi_ptt_data = -1;

namespace {

constexpr int PTT_BITS = 16;  // ports digi_ptt_data can hold

// Only the pointer is held, so the binding must outlive its use here.
struct mac_state {
    const mac_binding_t* binding = nullptr;
} state;

// The range test comes first because the mask has 16 bits. A mask of 5 (binary 101) allows ports 0
// and 2 and refuses port 1.
bool ptt_allowed(int port) {
    return port >= 0 && port < PTT_BITS && ((digi_ptt_data >> port) & 1) != 0;
}

}  // namespace

void set_mac_binding(const mac_binding_t* binding) {
    state.binding = binding;
}

int mac_avl() {
    return state.binding && state.binding->frame_waiting() ? 1 : 0;
}

int mac_inp(frame_t* frame_p) {
    return state.binding && state.binding->next_frame(frame_p) ? MAC_DELIVERED : MAC_NO_FRAME;
}

int mac_out(const frame_t* frame_p) {
    if (state.binding) state.binding->send(frame_p);
    return 0;
}

int mac_ports() {
    return state.binding ? state.binding->port_count() : 0;
}

void mac_drain() {
    // What the links hold right now counts as waiting too.
    if (state.binding) state.binding->service();
    frame_t scratch;
    while (mac_avl()) mac_inp(&scratch);
}

// Draining after the open discards frames that arrived before start-up finished.
int init_mac() {
    if (!state.binding || !state.binding->open_all()) return 0;
    mac_drain();
    return 1;
}

int get_uidata(uidata_t* uidata_p) {
    frame_t frame;
    // Asks again when a waiting frame was announced but not delivered, and gives up once the queue
    // reports empty.
    do {
        if (!mac_avl()) return GET_NONE;
    } while (mac_inp(&frame) != MAC_DELIVERED);

    int result = frame2uidata(&frame, uidata_p);
    // Logged before the result is sorted out, so unhandled frames and those with bad calls reach
    // the log too.
    if (result != DECODE_UNUSABLE) tnc_log(uidata_p, REMOTE);
    switch (result) {
        case DECODE_VALID:
            return GET_VALID;
        case DECODE_NOT_HANDLED:
            dump_uidata_from(uidata_p);
            if (digi_kenwood_mode == KENWOOD_OFF)
                vsay("Not an AX.25, IP, ARP or NETROM packet (PID=%X), not handled\r\n",
                     static_cast<unsigned>(uidata_p->pid));
            else
                vsay("Kenwood mode: only normal AX.25 UI packets\r\n");
            return GET_NOT_HANDLED;
        case DECODE_BAD_CALLS:
            dump_uidata_from(uidata_p);
            return GET_REJECTED;
        default:  // unusable: the decoder has said why
            return GET_REJECTED;
    }
}

// The transmit check precedes the log, so a suppressed frame is not logged as sent.
void put_uidata(uidata_t* uidata_p) {
    if (!ptt_allowed(uidata_p->port)) {
        vsay("PTT: transmission for port %d is disabled; frame transmission ignored\r\n",
             uidata_p->port + 1);
        return;
    }
    tnc_log(uidata_p, uidata_p->distance);
    frame_t frame;
    uidata2frame(uidata_p, &frame);
    mac_out(&frame);
}

void mac_reset() {
    digi_ptt_data = -1;
}

}  // namespace korvante
