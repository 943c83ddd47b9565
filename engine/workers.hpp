#pragma once
// The workers of the parallel passes, started before the first conversion needs them.
//
// The scheduler starts its threads when work first asks for them, and ends the process when the
// system refuses one (under an address-space limit, say). So they are all started at once, while
// little memory is in use, and only as many as the system lets start: threads are tried first,
// and the scheduler is held to the number that started.
#include <cstddef>
#include <optional>

namespace parlevo {

// Starts the workers once per process (later calls do nothing); gives the number of threads
// that work in parallel, this one included.
std::size_t start_workers();

// The address space the process may still take when the system limits it (ulimit -v); none when
// it does not.
std::optional<std::size_t> address_space_left();

}  // namespace parlevo
