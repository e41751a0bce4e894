#pragma once

namespace quenvox {

// Which live input a stream belongs to.
enum class AudioSource { microphone, system };

}  // namespace quenvox
