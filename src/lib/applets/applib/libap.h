// The applet support library in one include: the runner, the allocation, wrapper and
// I/O helpers, number parsing and the option scanner, config lines, accounts, Unicode
// and small tables.
#pragma once

#include "applets/applib/ap_copyfd.h"
#include "applets/applib/ap_ftree.h"
#include "applets/applib/ap_getopt.h"
#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"
#include "applets/applib/applib.h"
