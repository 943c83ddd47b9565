// Compiled as part of the model: the writers sit above it, so this include must not resolve.
#include "writers/writers.hpp"
