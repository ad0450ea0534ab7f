// The input method's bus, for an app that runs setgid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The file in which ibus names its bus for this display, found as Qt's ibus
// plug-in finds it: IBUS_ADDRESS_FILE, else ibus/bus/MACHINE-HOST-DISPLAY in
// the user's config folder (the Wayland display's name, else the X display's
// host and number).
std::string input_method_address_file();

// The bus address such a file names (its last IBUS_ADDRESS= line, read as
// the plug-in reads it); none when it names none.
std::optional<std::string> input_method_address(std::string_view file_text);

// The plug-in connects to whatever address that file names, and the D-Bus
// library starts a program for some kinds. Run before the plug-in loads:
// where the file names an address `connectable` refuses, the plug-in is
// pointed at a file that names none, so it goes on without the input
// method, and standard error gets one line.
void check_input_method_bus();

}  // namespace desktop
