// Names Windows keeps for devices and names next to them that it does not, in UTF-8: the
// authoring tool's tests and the updater's run the same table, so that both sides agree.
#pragma once

namespace reserved_name_cases {

struct Case {
  const char* name;
  const char* device;  // what the name stands for, nullptr for an ordinary file name
};

constexpr Case kCases[] = {
    {"CON", "CON"},
    {"con", "CON"},
    {"Con.ini", "CON"},
    {"PRN", "PRN"},
    {"prn.txt", "PRN"},
    {"AUX", "AUX"},
    {"aux .dat", "AUX"},
    {"NUL", "NUL"},
    {"nul.tar.gz", "NUL"},
    {"CONIN$", "CONIN$"},
    {"conin$", "CONIN$"},
    {"conout$.txt", "CONOUT$"},
    {"CONOUT$", "CONOUT$"},
    {"CLOCK$", "CLOCK$"},
    {"clock$.log", "CLOCK$"},
    {"COM0", "COM0"},
    {"com1", "COM1"},
    {"COM9.log", "COM9"},
    {"LPT0", "LPT0"},
    {"lpt0.txt", "LPT0"},
    {"Lpt9", "LPT9"},
    {"COM\u00B9", "COM\u00B9"},
    {"com\u00B2.txt", "COM\u00B2"},
    {"LPT\u00B3", "LPT\u00B3"},
    {"lpt\u00B9.dat", "LPT\u00B9"},
    {"COM10", nullptr},
    {"LPT10", nullptr},
    {"console", nullptr},
    {"CONIN", nullptr},
    {"conout", nullptr},
    {"CLOCK", nullptr},
    {"clock$x", nullptr},
    {"nullable.pak", nullptr},
    {"COMA", nullptr},
    {"COM", nullptr},
    {"LPT", nullptr},
    {"com1x", nullptr},
    {"auxdata", nullptr},
    {"x.con", nullptr},
    {"COM\u2074", nullptr},
    {"LPT\u00B9\u00B9", nullptr},
};

}  // namespace reserved_name_cases
