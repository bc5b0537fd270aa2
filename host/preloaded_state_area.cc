/*
 * Defines the table's bytes and the volatile pointer the host reads them through.
 */
#include "preloaded_state_area.h"

extern "C" {
__attribute__((used)) const unsigned char
    larvix_preloaded_state_area[larvix::kPreloadedStateAreaSize] =
        "\0LARVIX PRELOADED STATE AREA";
const unsigned char* volatile larvix_preloaded_states = larvix_preloaded_state_area;
}
