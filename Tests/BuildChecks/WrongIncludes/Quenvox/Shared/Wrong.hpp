#pragma once

// A shared header that reaches up into a model family: the include check must refuse it.

#include "Quenvox/ASR/Family/Family.hpp"
