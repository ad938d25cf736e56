// The update host and release key of this build, from the deployment file given at build time
// (-DMORVANE_UPDATER_DEPLOYMENT, resources/README.md); both empty in a build without one.
#pragma once

#include <string_view>

namespace morvane::updater {

struct Deployment {
    std::string_view endpoint;    ///< "https://<host>/releases/latest.json"
    std::string_view public_key;  ///< the 152-character Base64 minisign public-key file
};

Deployment built_in_deployment();

}  // namespace morvane::updater
