// The message-only result forms live with the one result carrier.
#pragma once

#include "base/expected.hpp"
