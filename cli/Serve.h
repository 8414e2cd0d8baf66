#pragma once
// Seams of `mirvalectl serve` for the tests that run it in-process.
#include <functional>

namespace cli::serve {

// Called once the listener is bound, with its port, before the first request.
std::function<void(int port)> &onListening();

} // namespace cli::serve
