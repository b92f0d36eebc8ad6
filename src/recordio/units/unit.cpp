/*
 * Defines the one process-wide state that gates every unit's transfers.
 */
#include "recordio/units/unit.h"

namespace recordio {

// Zero means generation 0 with the end unclaimed.
std::atomic<std::uint64_t> detail::transfer_state{0};

} // namespace recordio
