/* SPDX-License-Identifier: MIT */
/* The identifiers of the window's string tables, one table per language in the resource script
   (Chinese: the window's original texts; English for every other user language); plain
   preprocessor text, which the resource compiler reads too. */
#ifndef KORVANE_WIN32_STRINGS_H
#define KORVANE_WIN32_STRINGS_H

#define KORVANE_IDS_TITLE_FORMAT 200
#define KORVANE_IDS_NOTICE 201
#define KORVANE_IDS_NO_PORT 202
/* A screen reader's name for one part of an address control: %1 its label, %2 its number. */
#define KORVANE_IDS_PART_FORMAT 203
#define KORVANE_IDS_FIRST KORVANE_IDS_TITLE_FORMAT
#define KORVANE_IDS_LAST KORVANE_IDS_PART_FORMAT

#endif
