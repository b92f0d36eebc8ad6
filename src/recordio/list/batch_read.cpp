#include "recordio/list/batch_read.h"
