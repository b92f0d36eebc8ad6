// placeholder
#pragma once
#include "recordio/list/list_read.h"
#include <cstddef>
namespace recordio {
struct batch_read_options {
    std::size_t window_bytes = 0;
    list_read_options statement;
};
}
