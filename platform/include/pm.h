/* Everything the program uses of the platform, in one include. */
#pragma once

#include "pmtypes.h"
#include "pmwin.h"
#include "pmdos.h"
#include "pmuni.h"
