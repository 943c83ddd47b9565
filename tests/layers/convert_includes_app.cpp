// Compiled as part of the conversion command: the application sits above it, so this include
// must not resolve.
#include "app/commands.hpp"
