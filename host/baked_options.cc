/*
 * Defines the option area and the volatile pointer the host reads it through.
 */
#include "baked_options.h"

extern "C" {
__attribute__((used)) const char
    larvix_baked_option_area[larvix::kBakedOptionAreaSize] =
        "\0LARVIX BAKED OPTION AREA";
const char* volatile larvix_baked_options = larvix_baked_option_area;
}
