#include "beacon/send.h"

namespace korvante {

void send_all(send_kind_t /*kind*/) {
    // No job can be configured yet: there is nothing to transmit.
}

}  // namespace korvante
