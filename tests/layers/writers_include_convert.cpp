// Compiled as part of the writers: the conversion command sits above them, so this include must
// not resolve.
#include "convert/formats.hpp"
