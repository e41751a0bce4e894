/*
 * Starting always throws UpdateError, because this build configures no update feed.
 */
#include "Platform/Updates/SystemSoftwareUpdater.hpp"

#include "Platform/Updates/UpdateError.hpp"

namespace platform {

void SystemSoftwareUpdater::startUpdater() { throw UpdateError("No update feed is configured for this build."); }

}  // namespace platform
