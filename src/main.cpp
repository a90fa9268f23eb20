// The korvante executable: everything lives in the library; this is the door.
#include "app/main.h"

int main(int argc, char** argv) {
    return korvante::korvante_main(argc, argv);
}
