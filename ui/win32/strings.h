/* SPDX-License-Identifier: MIT */
/* The identifiers of the window's string tables, one table per language in the resource script
   (Chinese: the window's original texts; English for every other user language); plain
   preprocessor text, which the resource compiler reads too. */
#ifndef KORVANE_WIN32_STRINGS_H
#define KORVANE_WIN32_STRINGS_H

#define KORVANE_IDS_TITLE_FORMAT 200
#define KORVANE_IDS_NOTICE 201
#define KORVANE_IDS_NO_PORT 202
#define KORVANE_IDS_FIRST KORVANE_IDS_TITLE_FORMAT
#define KORVANE_IDS_LAST KORVANE_IDS_NO_PORT

#endif
