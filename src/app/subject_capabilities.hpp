// The fixed record of subject_detect_capabilities: which platform detectors exist here (none).
#pragma once

#include <string>

#include "json/record.hpp"

namespace morvane::app {

struct SubjectDetectCapabilities {
    bool vision_available = false;
    bool vision_foreground_available = false;
    std::string platform;
};

inline const auto& json_table(json::Tag<SubjectDetectCapabilities>) {
    static const auto table = json::record<SubjectDetectCapabilities>(
        "SubjectDetectCapabilities", json::member("visionAvailable", &SubjectDetectCapabilities::vision_available),
        json::member("visionForegroundAvailable", &SubjectDetectCapabilities::vision_foreground_available),
        json::member("platform", &SubjectDetectCapabilities::platform));
    return table;
}

/// Both flags false; the platform is the one the application runs on ("linux").
SubjectDetectCapabilities subject_detect_capabilities();

}  // namespace morvane::app
