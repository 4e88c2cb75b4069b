// The scratch kit's older name: everything is in support/scratch.h.
#ifndef ROTPACK_TESTS_SUPPORT_SCRATCH_POSIX_H
#define ROTPACK_TESTS_SUPPORT_SCRATCH_POSIX_H

#include "support/scratch.h"

#endif
