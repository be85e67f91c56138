#pragma once

// The texts of what the library said during its calls (platform/librarywords.h): each call's
// heading (the device, the call, its failure and the host API's error) and its lines, as stderr
// shows them and the JSON document keeps them.

#include "platform/librarywords.h"

#include <string>
#include <vector>

namespace patests {

// PortAudio's text for one of its error codes, as pa_front.c words it: made here, so that telling
// a failure calls nothing more in a library that may be failing.
std::string ErrorCodeText(long code);
// The name of a PaHostApiTypeId ("ALSA"), or "host API type N".
std::string HostApiTypeName(int type);

// "Device[2] ghost", or empty where the call was about no device.
std::string DeviceText(const platform::CaughtCall& call);
// "Unanticipated host error", "no record (NULL)"; empty where the call did not fail.
std::string FailureText(const platform::CaughtCall& call);
// "ALSA error -2 (No such file or directory)"; empty without one.
std::string HostErrorText(const platform::CaughtCall& call);
// "Device[2] ghost, Pa_OpenStream: Unanticipated host error; ALSA error -2 (No such file or
// directory)", or "from the library's own thread" for lines written between calls.
std::string CallHeading(const platform::CaughtCall& call);
// A line as it was caught, with " (3 times)" when it was folded.
std::string FoldedLine(const platform::CaughtLine& line);
// The call's lines as they stand under its heading: folded, indented by four spaces.
std::vector<std::string> IndentedLines(const platform::CaughtCall& call);

} // namespace patests
