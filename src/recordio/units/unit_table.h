// The table of connected units: connecting a unit to a file by name (open
// the existing file or create it, the read-only fallback, the sharing lock,
// FIFOs, device names), disconnecting it, and disconnecting all of them at
// the end of the run. One process-wide lock guards the table, every unit's
// output buffer (its allocation) and its file.
#pragma once

#include "recordio/report/message_table.h"
#include "recordio/units/unit.h"

#include <csignal>
#include <cstdint>
#include <string_view>

namespace recordio {

// Called when the end of the run is claimed: from then on no unit takes a
// transfer, no unit can be connected, and a thread that tries waits for the
// end of the process. What was written before stays and is written out by
// close_all_units.
void stop_transfers() noexcept;

// Connects `number` to the file named by `name` with status "UNKNOWN": open
// the existing file or create it empty; read-only fallback; reports the open
// error and does not return on failure.
unit& open_unit(std::int32_t number, std::string_view name);

// Writes out pending output, releases the connection, keeps the file.
void close_unit(std::int32_t number);

// The connected unit of that number, or nullptr.
unit* find_unit(std::int32_t number);

// The close action of the end of the run (end_of_run.h): writes out every
// unit's whole records and disconnects all.
// It may run on another thread while the main thread is inside a statement:
// it waits (a bounded time) for a flush in progress, so every file ends on a
// whole record. A unit it disconnected stays in memory; a thread that touches
// it afterwards waits for the end of the process. On a thread other than
// the process's main thread the descriptors are left to the end of the
// process, which follows at once: the main thread may be inside a read of
// one of them.
void close_all_units() noexcept;

// The error number of an open refused with the system code `system_error`,
// and whether the code is kept for the report's operating-system line.
error_number open_error_number(int system_error, bool& keep_code);

// The process-wide lock over the table of units, every unit's output buffer
// (its allocation) and its file. Taken by record output around each flush,
// not around the append of a record.
void lock_units() noexcept;
void unlock_units() noexcept;

// When the console events are taken by signal handlers on the main thread
// (no thread of their own could be started), `signals` are blocked while the
// calling thread holds the units lock, so that a handler, which writes out
// every unit, never interrupts a flush. Called once at start-up.
void block_signals_while_locked(const sigset_t& signals) noexcept;

// Opens a named pipe connected by open_unit, at its first transfer: for
// reading or for writing, waiting until the other end is opened. Reports an
// open error and does not return on failure.
void open_fifo(unit& u, bool for_writing);

// The units lock for the life of the object (or until unlock). A thread
// that must wait for the end of the run or report a failure releases it
// first.
class units_lock {
public:
    units_lock() noexcept { lock_units(); }
    ~units_lock() {
        if (held_) unlock_units();
    }
    units_lock(const units_lock&) = delete;
    units_lock& operator=(const units_lock&) = delete;
    void unlock() noexcept {
        unlock_units();
        held_ = false;
    }

private:
    bool held_ = true;
};

// require_transfers_open for a thread that holds the units lock: it lets the
// lock go before it waits for the end of the process.
inline void require_transfers_open(const unit& u, units_lock& lock) {
    if (transfers_open(u)) return;
    lock.unlock();
    wait_for_end();
}

} // namespace recordio
