// The options record itself, writable.  Only start-up (driver/ and core/)
// includes this: it fills the record from defaults, startup files and the
// command line and derives the combined settings; everyone else reads the
// record through `opt`, and tests/layering keeps it that way.  Unit tests
// and fuzz targets, which set options up case by case, are built with
// TARVA_OPTIONS_WRITABLE and see `opt` itself writable.
#pragma once

#include "core/options.h"

#ifndef TARVA_OPTIONS_WRITABLE
extern options options_record;
#endif
