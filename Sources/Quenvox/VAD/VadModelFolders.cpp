/*
 * Gives the package-folder helper's answer as the base folder for voice-activity models.
 */
#include "Quenvox/VAD/VadModelFolders.hpp"

#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox {

std::filesystem::path defaultVadBaseFolder() { return MLModelConfigurationUtils::packageFolderOrTemporary(); }

}  // namespace quenvox
