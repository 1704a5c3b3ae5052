/*
 * marlix_errors.h - names and messages for Marlix result codes.
 *
 * Header-only, so libmarlix exports nothing new: include it and call
 *
 *     printf("%d (%s)\n", rc, marlix_error_text(rc));   // 8503 (end of index)
 *
 * Both look-ups come from MARLIX_ERROR_LIST (marlix_error_list.h), the same
 * list that gives marlix.h its MLX_ constants.  A close that finished with
 * problems (8193 to 8199) is described by its bits.  Any other number below
 * 8192 is an operating-system code the engine passed through; an unknown
 * engine code gets "unknown result code".  The returned strings are static.
 * C99 and C++.
 */
/* The public C headers keep their own hand-aligned layout (4-space C style,
 * aligned tables), which docs/make_reference.py reads: not formatted. */
/* clang-format off */
#ifndef MARLIX_ERRORS_H
#define MARLIX_ERRORS_H

#include <stdint.h>

#include "marlix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The message for a result code: never null. */
static inline const char *marlix_error_text(int32_t code) {
    static const char *const close_texts[8] = {
        "the file was closed, with problems",
        "the file was closed, but its changed header could not be written",
        "the file was closed, but its control block could not be freed",
        "the file was closed, but its header could not be written nor its control block freed",
        "the file was closed, but its memo file could not be closed",
        "the file was closed, but its header could not be written nor its memo file closed",
        "the file was closed, but its control block could not be freed nor its memo file closed",
        "the file was closed, but its header, control block and memo file all had problems",
    };
    switch (code) {
#define MARLIX_ERROR_TEXT_ROW(name, value, text) \
    case value:                                  \
        return text;
        MARLIX_ERROR_LIST(MARLIX_ERROR_TEXT_ROW)
#undef MARLIX_ERROR_TEXT_ROW
    default:
        break;
    }
    if (code > MLX_CLOSE_PROBLEM && code < MLX_CLOSE_PROBLEM + 8) return close_texts[code - MLX_CLOSE_PROBLEM];
    if (code > 0 && code < MLX_CLOSE_PROBLEM) return "operating-system error";
    return "unknown result code";
}

/* The constant's name for a result code ("MLX_END_OF_INDEX"), or null when
 * the code has no name of its own. */
static inline const char *marlix_error_name(int32_t code) {
    switch (code) {
#define MARLIX_ERROR_NAME_ROW(name, value, text) \
    case value:                                  \
        return #name;
        MARLIX_ERROR_LIST(MARLIX_ERROR_NAME_ROW)
#undef MARLIX_ERROR_NAME_ROW
    default:
        return 0;
    }
}

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif /* MARLIX_ERRORS_H */
