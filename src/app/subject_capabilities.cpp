// The fixed capabilities record: no platform subject detectors on this system.
#include "app/subject_capabilities.hpp"

namespace morvane::app {

SubjectDetectCapabilities subject_detect_capabilities() { return {false, false, "linux"}; }

}  // namespace morvane::app
