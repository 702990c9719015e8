// Small definitions every module shares: the byte-count type, the message
// catalogue markers and a few compile-time helpers.
#pragma once

#include <cstdint>
#include <libintl.h>

// Byte counts and positions: always 64-bit signed.
using wgint = int64_t;

// Every user-visible text goes through the "tarva" message catalogue.
#define _(s) gettext(s)
#define N_(s) (s)

#define countof(a) (sizeof(a) / sizeof((a)[0]))
