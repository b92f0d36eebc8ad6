// Process entry: start the record I/O layer, run once, end through end_run.
// Command-line arguments are ignored.
#include "recordio/process/startup.h"
#include "recordio/report/error_report.h"
#include "transform/run/run_driver.h"

int main() {
    recordio::start_record_io();
    transform::run_driver();
    recordio::end_run(0);
}
