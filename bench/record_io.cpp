// Record throughput: 10^6 result-file lines (67 characters) written through
// write_record, then read back with read_record, and a 100 MB header line
// passed over with skip_record. Prints ns per record and MB/s.
#include "recordio/units/record_input.h"
#include "recordio/units/record_output.h"
#include "recordio/units/unit_table.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Uses the steady clock, so a change to the system time during a run cannot distort a figure.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    // The process id in the name keeps two runs at the same time from writing to each other's
    // file.
    const fs::path file = fs::temp_directory_path() / ("record_io_bench_" + std::to_string(getpid()) + ".csv");
    constexpr long records = 1'000'000;
    const std::string line = "  9.9999998E-03 ,      1.41421341896057      ,    -0.785398185253143     ";
    // Fixes the record at 67 characters, which the throughput sum below relies on.
    const std::string rec = line.substr(0, 67);

    auto t0 = std::chrono::steady_clock::now();
    recordio::unit& out = recordio::open_unit(16, file.string());
    for (long i = 0; i < records; ++i) recordio::write_record(out, rec);
    // Closing falls inside the timed span, so work left until the close counts towards the write
    // figure. Unit 15 then opens the same path.
    recordio::close_unit(16);
    double write_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    recordio::unit& in = recordio::open_unit(15, file.string());
    std::size_t bytes = 0;
    for (long i = 0; i < records; ++i) bytes += recordio::read_record(in, recordio::read_mode::list_directed).size();
    recordio::close_unit(15);
    double read_s = seconds_since(t0);

    {
        // Mode "wb" empties the record file, so its path is reused for the header test.
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::string chunk(1 << 20, 'h');
        // The chunks hold no line end, so 100 pieces of 1 MiB form one single line.
        for (int i = 0; i < 100; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        // Ends the header and adds one short record for the read that follows the skip.
        std::fputs("\r\n0,1\n", f);
        std::fclose(f);
    }
    t0 = std::chrono::steady_clock::now();
    recordio::unit& h = recordio::open_unit(15, file.string());
    recordio::skip_record(h);
    bytes += recordio::read_record(h, recordio::read_mode::list_directed).size();
    recordio::close_unit(15);
    double skip_s = seconds_since(t0);
    fs::remove(file);

    // Counts 69 bytes per record, the 67 characters and two more for the line end, so 10^6 records
    // make 69 MB.
    const double mb = records * 69.0 / 1e6;
    std::printf("write_record: %.1f ns/record (%.0f MB/s)\n", write_s * 1e9 / records, mb / write_s);
    std::printf("read_record:  %.1f ns/record (%.0f MB/s)\n", read_s * 1e9 / records, mb / read_s);
    // 100 MiB is 104,857,600 bytes, hence 104.9 in decimal megabytes.
    std::printf("skip_record of a 100 MiB header: %.1f ms (%.0f MB/s)\n", skip_s * 1e3, 104.9 / skip_s);
    return bytes == 0; // keeps the reads
}
