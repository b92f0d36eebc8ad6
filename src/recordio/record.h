// Records: lines of a text file. Input records end at LF (a CR before it is
// dropped); output records are the characters followed by CR LF.
#pragma once

#include <string_view>

namespace recordio {

struct unit;

enum class read_mode {
    list_directed, // every trailing CR removed
    skip,          // one trailing CR removed
};

enum class read_status { ok, end_of_file, failed };

// Next record of `u` without its terminator; `out` stays valid until the next
// read on the unit. end_of_file also for a lone Ctrl-Z record; failed when the
// system refuses the read (the unit then holds the system code) or the buffer
// cannot grow. Reports nothing.
read_status try_read_record(unit& u, read_mode mode, std::string_view& out);

// As try_read_record, but end of file is error 24, a refused read error 39
// and a buffer that cannot grow error 98; never returns on those.
std::string_view read_record(unit& u, read_mode mode);

void skip_record(unit& u);

// Appends `chars` and CR LF. Error 47 on a read-only unit, 38 when the system
// refuses the write; neither returns.
void write_record(unit& u, std::string_view chars);

// One record holding exactly `text`.
void write_text_record(unit& u, std::string_view text);

} // namespace recordio
