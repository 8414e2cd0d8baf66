#pragma once
// Large, long-lived buffers (a list of 100,000 devices) are filled page by page;
// asking for huge pages where the system offers them saves most of the page
// faults. A hint only: nothing changes where it is not supported.
#include <cstddef>

namespace platform {
void adviseLargeBuffer(void *data, std::size_t bytes);
}
