#pragma once

#include <functional>
#include <string>

namespace parlevo {

// When set, runs once a new database has been built beside `destination` and before it is
// moved there: tests hold conversions in that window, in which a file can appear at the
// destination.
void set_new_database_hook(std::function<void(const std::string& destination)> hook);

}  // namespace parlevo
